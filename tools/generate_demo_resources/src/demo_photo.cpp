/*
 * Makes the demo face's photo at any requested size, and the box of the face's landmarks in it.
 * Both results go through the same map from the canonical 512 x 512 frame to the photo, so the box
 * stays on the drawn face whatever the size.
 */
#include "velkora/demo_resources/demo_photo.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "demo_face_data.h"
#include "velkora/core/check.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora::demo {
namespace {

// Canonical frame to the photo: scaled to its shorter side and centred.
cv::Matx23f frameToPhoto(int width, int height) {
    VK_CHECK(width > 0 && height > 0) << "a photo needs pixels";
    // For 640 x 480, s is 480 / 512 = 0.9375 and the offsets are 320 - 240 = 80 across and 0 down.
    const float s = float(std::min(width, height)) / 512.0f;
    return {s, 0, width * 0.5f - 256.0f * s, 0, s, height * 0.5f - 256.0f * s};
}

// The demo face's 68 points on the canonical 512 x 512 template (68 x 2 CV_32F).
const cv::Mat& demoFaceShape() {
    // Aligned on the first call, then shared by later calls as a reference to the same points.
    static const cv::Mat shape = [] {
        const cv::Mat photoPoints(68, 2, CV_32F, const_cast<float*>(kDemoPhotoLandmarks));
        const cv::Mat M = estimateRigidTransform2d(photoPoints, getCanonicalLandmarks(cv::Size(512, 512)), false);
        return transformLandmarks(photoPoints, M);
    }();
    return shape;
}

}  // namespace

cv::Rect2f demoFaceRect(int width, int height) {
    const cv::Matx23f M = frameToPhoto(width, height);
    const cv::Mat& shape = demoFaceShape();
    double minX, maxX, minY, maxY;
    cv::minMaxLoc(shape.col(0), &minX, &maxX);
    cv::minMaxLoc(shape.col(1), &minY, &maxY);
    const cv::Point2f a = M * cv::Vec3f(float(minX), float(minY), 1), b = M * cv::Vec3f(float(maxX), float(maxY), 1);
    return {a, b};
}

cv::Mat demoFacePhoto(int width, int height) {
    const cv::Matx23f M = frameToPhoto(width, height);
    // Stored pixel j lies at frame pixel origin + (j + 0.5) / scale - 0.5.
    const float step = 1.0f / kDemoFaceImageScale, origin = kDemoFaceImageOrigin + 0.5f * step - 0.5f;
    // Stored pixel to photo, M after the stored-to-frame map. With step 2 the origin is 128.5,
    // midway between frame pixels 128 and 129, which stored pixel 0 covers.
    const cv::Matx23f fromStored(M(0, 0) * step, 0, M(0, 0) * origin + M(0, 2), 0, M(1, 1) * step,
                                 M(1, 1) * origin + M(1, 2));
    const cv::Mat stored(kDemoFaceImageSide, kDemoFaceImageSide, CV_8U, const_cast<unsigned char*>(kDemoFaceImage));
    cv::Mat grey;
    // M maps source to destination; warpAffine inverts it itself, as WARP_INVERSE_MAP is not set.
    cv::warpAffine(stored, grey, fromStored, cv::Size(width, height), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar(127));
    cv::Mat photo;
    cv::cvtColor(grey, photo, cv::COLOR_GRAY2BGR);
    return photo;
}

}  // namespace velkora::demo
