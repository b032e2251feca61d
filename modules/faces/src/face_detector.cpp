/*
 * Runs a face detection network on 8-bit three-channel images and turns its rows of fractional
 * corners into pixel rectangles. The network is set in a constructor, and each call feeds it a
 * resized copy of the image. detect does all the filtering; the other two searches run it into
 * local lists and then settle on one face. Rectangles and confidences stay index-aligned
 * throughout, which that choice relies on.
 */
#include "velkora/faces/face_detector.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/rect_helpers.h"

namespace velkora {

namespace {

// A corner fraction times the image side, truncated; false when it is no int.
bool cornerToPixel(float fraction, int side, int& pixel) {
    // The range test must come before the cast, since converting a NaN or out-of-range float to
    // int is undefined. Truncation goes towards zero: 0.5 of side 301 gives 150, and -0.001 of
    // side 300 gives 0.
    const float v = static_cast<float>(side) * fraction;
    if (!std::isfinite(v) || v <= -2147483648.0f || v >= 2147483648.0f) return false;
    pixel = static_cast<int>(v);
    return true;
}

}  // namespace

FaceDetector::FaceDetector() {
    namespace names = resource_names::face_analysis;
    const std::string name = joinPath(names::kFolder, names::kFaceDetectorNet);
    const std::string bytes = ResourceManager::getInstance()->getResource(name)->read();
    // A failed read leaves the network empty; the check below reports it.
    if (!readNet(net, bytes.data(), bytes.size())) net = cv::dnn::Net();
    VK_CHECK(!net.empty()) << name;
}

FaceDetector::FaceDetector(cv::dnn::Net network) : net(std::move(network)) { VK_CHECK(!net.empty()); }

void FaceDetector::detect(const cv::Mat& image, std::vector<cv::Rect>& faces, std::vector<float>* confidences,
                          const FaceDetectorParams& params) {
    // Outputs are emptied before the checks, so results of an earlier call cannot linger.
    faces.clear();
    if (confidences) confidences->clear();
    VK_CHECK(!image.empty());
    VK_CHECK(image.type() == CV_8UC3);

    // The image is stretched to 300x300 without cropping. The lost aspect ratio does not disturb
    // the mapping back, because corners are read as fractions of each side.
    const cv::Mat blob = cv::dnn::blobFromImage(image, 1.0, cv::Size(300, 300), cv::Scalar(104, 177, 123), false, false);
    net.setInput(blob, "data");
    const cv::Mat detectionMat = net.forward("detection_out");
    VK_CHECK_EQ(detectionMat.dims, 4);
    VK_CHECK_EQ(detectionMat.type(), CV_32FC1);
    // Rows are read at (0, 0, i); each must hold the seven values.
    VK_CHECK_EQ(detectionMat.size[3], 7);
    const int rowCount = detectionMat.size[0] > 0 && detectionMat.size[1] > 0 ? detectionMat.size[2] : 0;

    const int cols = image.cols, rows = image.rows;
    for (int i = 0; i < rowCount; ++i) {
        const float* d = detectionMat.ptr<float>(0, 0, i);
        const float c = d[2];
        // Written as a negated test so that a NaN confidence is dropped too.
        if (!(c >= params.minConfidence)) continue;
        int x1, y1, x2, y2;
        if (!cornerToPixel(d[3], cols, x1) || !cornerToPixel(d[4], rows, y1) || !cornerToPixel(d[5], cols, x2) ||
            !cornerToPixel(d[6], rows, y2))
            continue;
        if (x1 >= cols || y1 >= rows) continue;
        // The differences are 64-bit because two valid int corners can lie further apart than an
        // int can hold.
        const int64_t w = int64_t(x2) - x1, h = int64_t(y2) - y1;
        // An empty or inverted box has no inside share to speak of.
        if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) continue;
        if (params.minRelativeSize > float(h) / float(rows) || params.minRelativeSize > float(w) / float(cols))
            continue;
        // Cuts the box at the right and bottom edges. A box from x 80 to 120 in a 100-wide image,
        // fully inside vertically, keeps 20 of 40 columns, so its share is 0.5.
        const int64_t insideArea = (int64_t(std::min(x2, cols)) - x1) * (int64_t(std::min(y2, rows)) - y1);
        const float inside = static_cast<float>(insideArea) / static_cast<float>(w * h);
        if (params.minInsideFraction > inside) continue;
        faces.emplace_back(x1, y1, static_cast<int>(w), static_cast<int>(h));
        if (confidences) confidences->push_back(c);
    }
    // Squaring comes last, so the size and inside tests judge the network's own box.
    if (params.squareFaces)
        for (cv::Rect& face : faces) makeSquareRect(face);
}

bool FaceDetector::detectBestFace(const cv::Mat& image, cv::Rect& face, float* confidence,
                                  const FaceDetectorParams& params) {
    std::vector<cv::Rect> faces;
    std::vector<float> confidences;
    detect(image, faces, &confidences, params);
    if (faces.empty()) {
        face = cv::Rect(0, 0, 0, 0);
        return false;
    }
    // The strict comparison keeps the earliest face on a tie.
    std::size_t best = 0;
    for (std::size_t i = 1; i < confidences.size(); ++i)
        if (confidences[i] > confidences[best]) best = i;
    face = faces[best];
    if (confidence) *confidence = confidences[best];
    return true;
}

bool FaceDetector::detectFaceNear(const cv::Mat& image, const cv::Rect& reference, cv::Rect& face, float* confidence,
                                  const FaceDetectorParams& params) {
    std::vector<cv::Rect> faces;
    std::vector<float> confidences;
    detect(image, faces, &confidences, params);
    return findBestMatchingRect(reference, faces, face, &confidences, confidence, params.matchIou);
}

}  // namespace velkora
