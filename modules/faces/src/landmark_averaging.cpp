/*
 * Finds the 68 landmarks of a face box either in one pass or as the mean of six passes over
 * slightly different boxes, and turns the spread between passes into a quality score for dropping
 * faces. detectForFaces calls detect once per face; detect takes its boxes from
 * landmarkJitterBoxes and sends each through detectWithPadding.
 */
#include <algorithm>
#include <cmath>

#include "velkora/core/check.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/landmark_detector.h"

namespace velkora {

namespace {

// Sizes kJitter and also divides the sums in detect, so the mean and variance follow the number of
// boxes.
constexpr int kRuns = 6;

// Multiples of (t, m) added to the expanded box: itself, grown towards each corner, grown on every side.
constexpr float kJitter[kRuns][4] = {{0, 0, 0, 0},  {-1, -1, 1, 1}, {0, -1, 1, 1},
                                     {0, 0, 1, 1},  {-1, 0, 1, 1},  {-1, -1, 2, 2}};

}  // namespace

// Grows the face by a tenth on each side into E and derives the six boxes from E. A 100x100 face
// at (50, 50) gives E = (40, 40, 120, 120) and a second box (30, 30, 130, 130). The width and
// height factors are equal in each row of kJitter, so a square face yields square boxes, which
// detectInSquare demands.
std::vector<cv::Rect> detail::landmarkJitterBoxes(const cv::Rect& faceRect, cv::Rect& E) {
    const float t = static_cast<float>(faceRect.width) * 0.1f;
    const float m = static_cast<float>(faceRect.height) * 0.1f;
    E = cv::Rect(static_cast<int>(static_cast<float>(faceRect.x) - t),
                 static_cast<int>(static_cast<float>(faceRect.y) - m),
                 static_cast<int>(2 * t + static_cast<float>(faceRect.width)),
                 static_cast<int>(2 * m + static_cast<float>(faceRect.height)));
    std::vector<cv::Rect> boxes;
    for (const auto& j : kJitter)
        boxes.emplace_back(static_cast<int>(static_cast<float>(E.x) + j[0] * t),
                           static_cast<int>(static_cast<float>(E.y) + j[1] * m),
                           static_cast<int>(static_cast<float>(E.width) + j[2] * t),
                           static_cast<int>(static_cast<float>(E.height) + j[3] * m));
    return boxes;
}

void LandmarkDetector::detect(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks,
                              bool firstStageOnly, bool padBorder, bool useAveraging, bool usePyramidalResize,
                              float* medianStdDev) {
    // The deviation is measured between runs, so it cannot be requested for a single pass.
    if (!(medianStdDev == nullptr || useAveraging))
        VK_FATAL() << "Check failed: medianStdDev == 0 || medianStdDev != 0 && useAveraging ";
    landmarks.create(cv::Size(68, 1), CV_32FC2);
    if (!useAveraging) {
        cv::Mat points;
        detectWithPadding(image, faceRect, points, firstStageOnly, padBorder, usePyramidalResize);
        points.reshape(2, 1).copyTo(landmarks);
        return;
    }

    cv::Rect E;
    const std::vector<cv::Rect> boxes = detail::landmarkJitterBoxes(faceRect, E);
    // Dividing by the shorter side of the box makes the deviation comparable between small and
    // large faces.
    const float side = static_cast<float>(std::min(E.width, E.height));
    cv::Mat centre, runRows;
    if (medianStdDev) {
        const float cx = static_cast<float>(E.x + E.width * 0.5), cy = static_cast<float>(E.y + E.height * 0.5);
        // The centre repeated 68 times and flattened to x, y, x, y, so that it can be subtracted
        // from a flattened run of 136 floats.
        centre = cv::Mat(1, 68, CV_32FC2, cv::Scalar(cx, cy)).reshape(1, 1);
        runRows = cv::Mat(0, 136, CV_32F);
    }

    cv::Mat sum = cv::Mat::zeros(1, 68, CV_32FC2);
    for (const cv::Rect& box : boxes) {
        cv::Mat r;
        detectWithPadding(image, box, r, firstStageOnly, padBorder, usePyramidalResize);
        r = r.reshape(2, 1);
        sum += r;
        if (medianStdDev) runRows.push_back(cv::Mat((r.reshape(1, 1) - centre) / side));
    }
    const cv::Mat averaged = sum * (1.0 / kRuns);
    averaged.copyTo(landmarks);

    if (medianStdDev) {
        // The same centre was subtracted from each run, so it cancels out in d.
        const cv::Mat mean = (averaged.reshape(1, 1) - centre) / side;
        cv::Mat var = cv::Mat::zeros(1, 136, CV_32F);
        for (int i = 0; i < runRows.rows; ++i) {
            const cv::Mat d = runRows.row(i) - mean;
            var += d.mul(d);
        }
        var *= 1.0 / kRuns;
        float* v = var.ptr<float>();
        // Puts the value of rank 68 among the 136 variances at v[68], the upper of the two middle
        // ones. Taking the root afterwards is enough, since it does not change the order.
        std::nth_element(v, v + 68, v + 136);
        *medianStdDev = std::sqrt(v[68]);
    }
}

// Filters faces and confidences in place, keeping their order, and replaces each surviving
// confidence by its quality.
void LandmarkDetector::detectForFaces(const cv::Mat& image, std::vector<cv::Rect>& faces,
                                      std::vector<float>& confidences, float threshold,
                                      std::vector<cv::Mat>* landmarks) {
    VK_CHECK_EQ(faces.size(), confidences.size());
    if (landmarks) landmarks->clear();
    std::vector<cv::Rect> keptFaces;
    std::vector<float> keptQualities;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        cv::Mat points;
        float spread = 0.0f;
        detect(image, faces[i], points, true, true, true, true, &spread);
        // A confidence of 0.9 stays near 0.9 at a spread of 0.015 and falls to about 0.45 at 0.03.
        // The small term keeps the division finite when all runs agree.
        const float quality = confidences[i] * 0.015f / (spread + 1e-6f);
        // The negated form also drops a face whose quality is NaN.
        if (!(quality > threshold)) continue;
        keptFaces.push_back(faces[i]);
        keptQualities.push_back(quality);
        if (landmarks) landmarks->push_back(points.reshape(2, 68));
    }
    faces = std::move(keptFaces);
    confidences = std::move(keptQualities);
}

}  // namespace velkora
