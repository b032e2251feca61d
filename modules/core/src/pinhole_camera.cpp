/*
 * Projects 3D points to pixels and turns pixels back into viewing rays for a pinhole camera. The
 * constructor derives the inverse pose, its rotation matrix and a flag for non-identity
 * extrinsics, and the projection methods rely on these instead of working them out per call. They
 * must therefore change together with the extrinsics. Turning pixels into rays works only without
 * lens distortion.
 */
#include "velkora/core/pinhole_camera.h"

#include <cmath>

#include <glog/logging.h>
#include <opencv2/calib3d.hpp>

#include "velkora/core/cv_error.h"

namespace velkora {
namespace {
constexpr float eps = 1e-4f;
constexpr const char* kReproject = "PinholeCamera::reprojectPoints";
}  // namespace

PinholeCamera::PinholeCamera(const cv::Mat& cameraMatrix_, const cv::Mat& distCoeffs_,
                             const PoseRT& extrinsics_, const cv::Size& imageSize_)
    : imageSize(imageSize_), extrinsics(extrinsics_) {
    // A matrix that is already double is shared with the caller's cv::Mat; other types are
    // converted into a new one.
    if (cameraMatrix_.type() == CV_64FC1)
        cameraMatrix = cameraMatrix_;
    else
        cameraMatrix_.convertTo(cameraMatrix, CV_64F);
    // Missing coefficients become five zeros, so that later code can take their norm and pass them
    // on without a special case.
    distCoeffs = distCoeffs_.empty() ? cv::Mat(cv::Mat::zeros(5, 1, CV_32F)) : distCoeffs_;
    inverseExtrinsics = extrinsics.inv();
    areExtrinsicsSet = !extrinsics.isIdentity(1e-15);
    // Only the rotation is set on this pose, because rays are directions and the camera's position
    // must not shift them.
    PoseRT inverseRotation;
    inverseRotation.setRvec(inverseExtrinsics.getRvec());
    inverseRotationMatrix = inverseRotation.getProjectiveMatrix(CV_64F);
}

// Assigning a cv::Mat shares its data, so the matrices are cloned; otherwise a write to one
// camera's matrix would alter the other.
PinholeCamera::PinholeCamera(const PinholeCamera& other)
    : cameraMatrix(other.cameraMatrix.clone()),
      distCoeffs(other.distCoeffs.clone()),
      imageSize(other.imageSize),
      extrinsics(other.extrinsics),
      inverseExtrinsics(other.inverseExtrinsics),
      inverseRotationMatrix(other.inverseRotationMatrix.clone()),
      areExtrinsicsSet(other.areExtrinsicsSet) {}

PinholeCamera& PinholeCamera::operator=(const PinholeCamera& other) {
    if (this != &other) {
        cameraMatrix = other.cameraMatrix.clone();
        distCoeffs = other.distCoeffs.clone();
        extrinsics = other.extrinsics;
        imageSize = other.imageSize;
        inverseExtrinsics = other.inverseExtrinsics;
        inverseRotationMatrix = other.inverseRotationMatrix.clone();
        areExtrinsicsSet = other.areExtrinsicsSet;
    }
    return *this;
}

void PinholeCamera::projectPoints(const std::vector<cv::Point3f>& points, const PoseRT& pose,
                                  std::vector<cv::Point2f>& imagePoints, cv::OutputArray jacobian) const {
    // With no points, the output is left empty and the jacobian untouched.
    imagePoints.clear();
    if (points.empty()) {
        LOG(ERROR) << "Trying to project an empty vector of points";
        return;
    }
    const PoseRT effective = areExtrinsicsSet ? extrinsics.compose(pose) : pose;
    const cv::Mat pointsMat(points);  // N x 1, three channels, shares the vector's data
    cv::projectPoints(pointsMat, effective.rvec, effective.tvec, cameraMatrix, distCoeffs, imagePoints,
                      jacobian, 0);
}

void PinholeCamera::reprojectPoints(const std::vector<cv::Point2f>& imagePoints, std::vector<cv::Point3f>& rays,
                                    cv::Point3f& origin) const {
    // The inverse matrix below undoes only the linear part of the projection, so distortion has to
    // be practically zero.
    VK_CV_ASSERT_TEXT(cv::norm(distCoeffs, cv::NORM_L2) < eps, "norm(distCoeffs) < eps", kReproject);
    const cv::Mat tvec = inverseExtrinsics.getTvec();
    origin = cv::Point3f(static_cast<float>(tvec.at<double>(0)), static_cast<float>(tvec.at<double>(1)),
                         static_cast<float>(tvec.at<double>(2)));
    rays.clear();
    if (imagePoints.empty()) return;  // the conversions below reject an empty set

    cv::Mat homogeneous;
    cv::convertPointsToHomogeneous(imagePoints, homogeneous);
    cv::Mat K;
    // The homogeneous points are single precision, and OpenCV's matrix product needs both operands
    // of the same type.
    cameraMatrix.convertTo(K, CV_32F);
    const int count = static_cast<int>(imagePoints.size());
    // Points are rows here, so the inverse is applied transposed from the right. Each ray gets
    // depth 1 and is not normalised: with fx=500 and cx=320, u=820 gives x=(820-320)/500=1.
    const cv::Mat reprojectedRaysMat = homogeneous.reshape(1, count) * K.inv(cv::DECOMP_LU).t();
    VK_CV_ASSERT_TEXT(reprojectedRaysMat.type() == CV_32FC1,
                      "reprojectedRaysMat.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))", kReproject);
    cv::Mat rotated;  // a vector output would be shaped 1 x N against the N x 1 input
    cv::perspectiveTransform(reprojectedRaysMat.reshape(3), rotated, inverseRotationMatrix);
    const auto* begin = rotated.ptr<cv::Point3f>();
    rays.assign(begin, begin + rotated.total());
}

// For a camera without extrinsics: the origin must then be zero and the rays keep z=1, so the
// caller needs no origin. The checks afterwards confirm both within eps.
void PinholeCamera::reprojectPoints(const std::vector<cv::Point2f>& imagePoints,
                                    std::vector<cv::Point3f>& rays) const {
    VK_CV_ASSERT_TEXT(cv::norm(distCoeffs, cv::NORM_L2) < eps, "norm(distCoeffs) < eps", kReproject);
    VK_CV_ASSERT(!areExtrinsicsSet, kReproject);
    cv::Point3f origin;
    reprojectPoints(imagePoints, rays, origin);
    const double originNorm = std::sqrt(double(origin.x) * origin.x + double(origin.y) * origin.y +
                                        double(origin.z) * origin.z);
    VK_CV_ASSERT_TEXT(originNorm < eps, "norm(origin) < eps", kReproject);
    for (size_t i = 0; i < rays.size(); ++i)
        VK_CV_ASSERT_TEXT(std::fabs(rays[i].z - 1.0) < eps, "fabs(rays[i].z - 1.0) < eps", kReproject);
}

cv::Mat createCameraMatrix(double fx, double fy, double cx, double cy) {
    return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// Takes the field of view in degrees and returns the focal length in pixels.
float focalFromFov(float fov, int size) {
    // The angle is rounded to single precision on purpose: stored cameras rely on it.
    const float a = static_cast<float>(fov * 3.141592653589793 / 180.0);
    // Half the extent, counted as size - 1, over the tangent of half the angle: 90 degrees and
    // size 641 give 640 / (2 * 1), about 320.
    return static_cast<float>((size - 1) / (2.0 * std::tan(a * 0.5)));
}

}  // namespace velkora
