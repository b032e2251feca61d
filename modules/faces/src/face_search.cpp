/*
 * Finds one main face in an image that may be turned and returns its 68 landmarks in the
 * coordinates of that image. The first orientation is tried alone, and the other three only if it
 * yields no candidate. The main face of the winning orientation is warped into a 1024x1024 frame,
 * where landmarks are detected again. These refined points then go back through the inverse warp
 * and the inverse turn, in that order.
 */
#include "velkora/faces/face_search.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/utils/image_orientation.h"
#include "velkora/utils/rect_helpers.h"

namespace velkora {
namespace detail {

bool pickBestCandidate(const std::vector<float> (&qualities)[4], int lastIndex, int& bestIndex) {
    // Only qualities above zero count, and bestIndex is left alone when there are none. Equal
    // qualities keep the lower orientation index.
    float bestQuality = 0.0f;
    bool found = false;
    for (int index = 0; index <= lastIndex; ++index)
        for (float quality : qualities[index])
            if (quality > bestQuality) {
                bestQuality = quality;
                bestIndex = index;
                found = true;
            }
    return found;
}

cv::Vec4f faceStatistics(const cv::Mat& landmarks, float quality, int cols, int rows) {
    cv::Mat samples;
    landmarks.reshape(1, 68).convertTo(samples, CV_64F);
    // The same 68x2 numbers are viewed two ways: as two-channel points for the mean, and as
    // single-channel rows for the covariance.
    const cv::Scalar mean = cv::mean(samples.reshape(2, 68));
    cv::Mat covar, centre;
    cv::calcCovarMatrix(samples, covar, centre, cv::COVAR_NORMAL | cv::COVAR_SCALE | cv::COVAR_ROWS, CV_64F);
    const float dx = std::abs(static_cast<float>(mean[0]) - static_cast<float>(cols * 0.5));
    const float dy = std::abs(static_cast<float>(mean[1]) - static_cast<float>(rows * 0.5));
    // The determinant of a 2x2 pixel covariance is in pixels to the fourth power, so its fourth
    // root is a length that measures spread. Uncorrelated deviations of 20 on both axes give 400 *
    // 400 = 160000, and the root is 20.
    return {quality, dx, dy, static_cast<float>(std::pow(cv::determinant(covar), 0.25))};
}

std::size_t chooseMainFace(const std::vector<cv::Vec4f>& statistics, int cols, int rows) {
    const float farX = 0.12f * static_cast<float>(cols), farY = 0.12f * static_cast<float>(rows);
    std::size_t mainFace = 0;
    int mostWins = 0;
    for (std::size_t j = 0; j < statistics.size(); ++j) {
        const cv::Vec4f& a = statistics[j];
        int wins = 0;
        for (std::size_t l = 0; l < statistics.size(); ++l) {
            if (l == j) continue;
            const cv::Vec4f& b = statistics[l];
            float v = 0.0f;
            // Size weighs most: a face over 1.3 times larger gains 1. If it is also clearly
            // farther from the centre on both axes, 1 - 0.5 - 0.5 leaves 0 and the 0.1 for quality
            // decides. The small constant prevents division by zero.
            if (std::max(a[3], b[3]) / (std::min(a[3], b[3]) + 1e-6f) > 1.3f) v += a[3] > b[3] ? 1.0f : -1.0f;
            if (std::abs(a[1] - b[1]) > farX) v += a[1] < b[1] ? 0.5f : -0.5f;
            if (std::abs(a[2] - b[2]) > farY) v += a[2] < b[2] ? 0.5f : -0.5f;
            v += a[0] > b[0] ? 0.1f : -0.1f;
            if (v > 0.0f) ++wins;
        }
        // Ties go to the earlier face, and index 0 stands if no face wins a comparison.
        if (wins > mostWins) {
            mostWins = wins;
            mainFace = j;
        }
    }
    return mainFace;
}

}  // namespace detail

void detectFaceAllOrientations(const cv::Mat& image, FaceDetector& faceDetector, LandmarkDetector& landmarkDetector,
                               cv::OutputArray landmarks, cv::Mat* alignedFace, cv::Mat* alignedLandmarks,
                               float qualityThreshold) {
    // Released up front so that finding no face leaves it empty; the two optional outputs are then
    // not written.
    landmarks.release();
    std::vector<cv::Rect> allFaces[4];
    std::vector<float> allConfidences[4];
    std::vector<cv::Mat> allLandmarks[4];
    FaceDetectorParams searchParams;
    searchParams.squareFaces = true;

    int bestOrientationIndex = 0;
    bool found = false;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        const int first = pass == 0 ? 0 : 1, last = pass == 0 ? 0 : 3;
        for (int orientationIndex = first; orientationIndex <= last; ++orientationIndex) {
            cv::Mat turned;
            rotateImage(image, kSearchOrientations[orientationIndex], turned);
            faceDetector.detect(turned, allFaces[orientationIndex], &allConfidences[orientationIndex], searchParams);
            VK_CHECK_EQ(allFaces[orientationIndex].size(), allConfidences[orientationIndex].size());
            if (!allFaces[orientationIndex].empty())
                landmarkDetector.detectForFaces(turned, allFaces[orientationIndex], allConfidences[orientationIndex],
                                                qualityThreshold, &allLandmarks[orientationIndex]);
        }
        found = detail::pickBestCandidate(allConfidences, last, bestOrientationIndex);
    }
    if (!found) return;

    const int orientation = kSearchOrientations[bestOrientationIndex];
    cv::Mat turned;
    // The turned image was local to the search loop, so the winner's is made again.
    rotateImage(image, orientation, turned);
    VK_CHECK(!allFaces[bestOrientationIndex].empty());
    std::size_t mainFace = 0;
    if (allFaces[bestOrientationIndex].size() > 1) {
        std::vector<cv::Vec4f> statistics;
        for (std::size_t i = 0; i < allFaces[bestOrientationIndex].size(); ++i)
            statistics.push_back(detail::faceStatistics(allLandmarks[bestOrientationIndex][i],
                                                        allConfidences[bestOrientationIndex][i], turned.cols,
                                                        turned.rows));
        mainFace = detail::chooseMainFace(statistics, turned.cols, turned.rows);
    }
    const cv::Mat& mainLandmarks = allLandmarks[bestOrientationIndex][mainFace];

    const cv::Size alignedSize(1024, 1024);
    const cv::Mat canonical = getCanonicalLandmarks(alignedSize);
    cv::Mat T;
    const cv::Mat aligned = alignFace(turned, mainLandmarks, canonical, cv::noArray(), cv::noArray(), T, alignedSize);
    // The canonical landmarks tell where the face should sit after the warp. This box guides the
    // second detection and replaces its result when that fails.
    cv::Rect reference = cv::boundingRect(canonical);
    scaleRect(reference, 1.1f);
    makeSquareRect(reference);
    FaceDetectorParams nearParams;
    nearParams.squareFaces = true;
    nearParams.matchIou = 0.4f;
    cv::Rect box;
    if (!faceDetector.detectFaceNear(aligned, reference, box, nullptr, nearParams)) box = reference;

    cv::Mat points;
    landmarkDetector.detect(aligned, box, points, false, true, true, true, nullptr);
    cv::Mat inverse, inTurned;
    // T maps turned to aligned coordinates, so its inverse takes the refined points back to the
    // turned image.
    cv::invertAffineTransform(T, inverse);
    cv::transform(points, inTurned, inverse);

    landmarks.create(68, 1, CV_32FC2);
    cv::Mat out = landmarks.getMat();
    const cv::Point2f* turnedPoints = inTurned.ptr<cv::Point2f>();
    for (int i = 0; i < 68; ++i) rotatePointBack(turnedPoints[i], image.size(), orientation, out.at<cv::Point2f>(i));
    if (alignedFace) *alignedFace = aligned;
    if (alignedLandmarks) *alignedLandmarks = points.reshape(2, 68).clone();
}

}  // namespace velkora
