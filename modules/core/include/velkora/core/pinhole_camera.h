#pragma once
// Pinhole camera: intrinsics, lens distortion, image size and extrinsics applied to
// scene points before they enter the camera.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/pose_rt.h"

namespace velkora {

class PinholeCamera {
public:
    // A CV_64FC1 cameraMatrix and a non-empty distCoeffs share the caller's buffers;
    // an empty distCoeffs gives five zeros. The defaults build the empty camera.
    PinholeCamera(const cv::Mat& cameraMatrix = cv::Mat(), const cv::Mat& distCoeffs = cv::Mat(),
                  const PoseRT& extrinsics = PoseRT(), const cv::Size& imageSize = cv::Size(-1, -1));
    PinholeCamera(const PinholeCamera& other);
    PinholeCamera& operator=(const PinholeCamera& other);

    // imagePoints[i] is the projection of points[i] moved by `pose`, then by the
    // extrinsics. An empty point list logs an error and leaves imagePoints empty.
    void projectPoints(const std::vector<cv::Point3f>& points, const PoseRT& pose,
                       std::vector<cv::Point2f>& imagePoints,
                       cv::OutputArray jacobian = cv::noArray()) const;
    // Rays (not normalised) through image points in scene coordinates, and the camera
    // centre. Only for cameras without lens distortion.
    void reprojectPoints(const std::vector<cv::Point2f>& imagePoints, std::vector<cv::Point3f>& rays,
                         cv::Point3f& origin) const;
    // Rays (x, y, 1) in camera coordinates; the camera must have no extrinsics.
    void reprojectPoints(const std::vector<cv::Point2f>& imagePoints,
                         std::vector<cv::Point3f>& rays) const;

    cv::Mat cameraMatrix;  // 3x3 CV_64FC1 [[fx 0 cx] [0 fy cy] [0 0 1]], may be empty
    cv::Mat distCoeffs;    // k1, k2, p1, p2, k3, ...
    cv::Size imageSize;
    PoseRT extrinsics;
    // Derived from extrinsics by the constructor only.
    PoseRT inverseExtrinsics;
    cv::Mat inverseRotationMatrix;  // 4x4 CV_64FC1, rotation of inverseExtrinsics, no translation
    bool areExtrinsicsSet;
};

// [[fx 0 cx] [0 fy cy] [0 0 1]], CV_64FC1.
cv::Mat createCameraMatrix(double fx, double fy, double cx, double cy);

// Focal length in pixels for a field of view in degrees spanning `size` - 1 pixels.
float focalFromFov(float fov, int size);

}  // namespace velkora

using velkora::PinholeCamera;
