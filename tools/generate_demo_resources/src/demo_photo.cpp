#include "velkora/demo_resources/demo_photo.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/faces/face_alignment.h"

namespace velkora::demo {
namespace {

// The canonical template's bounding box in a frame of side 1.
cv::Rect2f templateBox() {
    const int side = 512;
    const cv::Mat t = getCanonicalLandmarks({side, side});
    double minX, maxX, minY, maxY;
    cv::minMaxLoc(t.col(0), &minX, &maxX);
    cv::minMaxLoc(t.col(1), &minY, &maxY);
    return {float(minX / side), float(minY / side), float((maxX - minX) / side), float((maxY - minY) / side)};
}

}  // namespace

cv::Rect2f demoDetectorBox() {
    const cv::Rect2f r = templateBox();
    const float grow = 0.1f;
    return {r.x - r.width * grow / 2, r.y - r.height * grow / 2, r.width * (1 + grow), r.height * (1 + grow)};
}

cv::Rect2f demoFaceRect(int width, int height) {
    VK_CHECK(width > 0 && height > 0) << "a photo needs pixels";
    const cv::Rect2f box = demoDetectorBox(), t = templateBox();
    const float side = float(std::min(width, height));
    const float w = t.width * side, h = t.height * side;
    const float cx = (box.x + box.width / 2) * float(width), cy = (box.y + box.height / 2) * float(height);
    return {cx - w / 2, cy - h / 2, w, h};
}

cv::Mat demoFacePhoto(int width, int height) {
    const cv::Rect2f face = demoFaceRect(width, height);
    cv::Mat photo(height, width, CV_8UC3, cv::Scalar::all(127));
    const cv::Point corner0(cvRound(face.x), cvRound(face.y));
    const cv::Point corner1(cvRound(face.x + face.width), cvRound(face.y + face.height));
    cv::rectangle(photo, cv::Rect(corner0, corner1), cv::Scalar::all(255), cv::FILLED);
    return photo;
}

}  // namespace velkora::demo
