/*
 * Stores a rigid transform as a 3 x 1 rotation vector and a 3 x 1 translation in CV_64F, and
 * converts it to and from matrices, Euler angles and quaternions. The constructors and setters
 * bring their input to that type, and getQuaternion relies on it when it reads elements as double.
 * Matrix input passes through getRvecTvec and matrix output through createProjectiveMatrix, so inv
 * makes a round trip through both.
 */
#include "velkora/core/pose_rt.h"

#include <cmath>

#include <opencv2/calib3d.hpp>

#include "velkora/core/cv_error.h"
#include "velkora/core/rotations.h"

namespace velkora {
namespace {
constexpr int dim = 3;
}  // namespace

PoseRT::PoseRT() : rvec(cv::Mat::zeros(3, 1, CV_64F)), tvec(cv::Mat::zeros(3, 1, CV_64F)) {}

// Assigning a cv::Mat shares its buffer, so without clone an in-place write through one pose would
// show up in the other.
PoseRT::PoseRT(const PoseRT& other) : rvec(other.rvec.clone()), tvec(other.tvec.clone()) {}

PoseRT::PoseRT(const cv::Mat& rotation_, const cv::Mat& translation_) {
    cv::Mat rotation, translation;
    rotation_.convertTo(rotation, CV_64F);
    translation_.convertTo(translation, CV_64F);
    // convertTo changes the depth but keeps the channel count, so what this check rejects is
    // multi-channel input.
    VK_CV_ASSERT_TEXT(rotation.type() == CV_64FC1,
                      "rotation.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))", "PoseRT::PoseRT");
    VK_CV_ASSERT_TEXT(translation.type() == CV_64FC1,
                      "translation.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))", "PoseRT::PoseRT");
    VK_CV_ASSERT(translation.rows == dim && translation.cols == 1, "PoseRT::PoseRT");

    // convertTo always writes a new continuous buffer, so nothing is shared.
    tvec = translation;
    if (rotation.rows == 3 && rotation.cols == 1) {
        rvec = rotation;
    } else if (rotation.rows == 3 && rotation.cols == 3) {
        // Checked before the conversion because Rodrigues would still return some vector for a
        // matrix that is not a rotation.
        VK_CV_ASSERT(isRotationMatrixOrthogonal(rotation), "PoseRT::PoseRT");
        cv::Rodrigues(rotation, rvec);
    } else {
        VK_CV_ASSERT(false, "PoseRT::PoseRT");
    }
}

PoseRT::PoseRT(const cv::Mat& rt) { setProjectiveMatrix(rt); }

PoseRT::~PoseRT() {
    tvec.release();
    rvec.release();
}

PoseRT& PoseRT::operator=(const PoseRT& other) {
    if (this != &other) {
        rvec = other.rvec.clone();
        tvec = other.tvec.clone();
    }
    return *this;
}

// composeRT applies its first pair first, so other acts before this pose. The result equals the
// product of this pose's 4 x 4 matrix and other's, in that order.
PoseRT PoseRT::compose(const PoseRT& other) const {
    PoseRT result;
    cv::composeRT(other.rvec, other.tvec, rvec, tvec, result.rvec, result.tvec);
    return result;
}

// The inverse re-enters through the matrix constructor, so its rotation block has to pass the
// orthogonality check again.
PoseRT PoseRT::inv() const {
    const cv::Mat inverse = getProjectiveMatrix(CV_64F).inv(cv::DECOMP_SVD);
    return PoseRT(inverse);
}

bool PoseRT::isIdentity(double tolerance) const {
    return cv::norm(rvec, cv::NORM_L2) < tolerance && cv::norm(tvec, cv::NORM_L2) < tolerance;
}

// Reads the angles off R = Rz * Ry * Rx and returns them as x, y, z. A quarter turn about z has
// r(0, 0) = 0 and r(1, 0) = 1, so sy is 1, x and y are 0 and z is about 90 degrees.
cv::Mat PoseRT::getEulerAngles(bool radians) const {
    const cv::Mat R = getRotationMatrix(CV_64F);
    const auto r = [&R](int i, int j) { return R.at<double>(i, j); };
    // Angles are kept in single precision; callers and stored files rely on it.
    const float sy = static_cast<float>(std::sqrt(r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0)));
    // sy is the cosine of y. Near zero, y is close to plus or minus 90 degrees, x and z turn about
    // the same axis, and the whole turn is given to x.
    const bool singular = sy < 1e-6;
    const float y = static_cast<float>(std::atan2(-r(2, 0), static_cast<double>(sy)));
    float x, z;
    if (!singular) {
        x = static_cast<float>(std::atan2(r(2, 1), r(2, 2)));
        z = static_cast<float>(std::atan2(r(1, 0), r(0, 0)));
    } else {
        x = static_cast<float>(std::atan2(-r(1, 2), r(1, 1)));
        z = 0.f;
    }
    cv::Mat angles = (cv::Mat_<double>(3, 1) << x, y, z);
    if (!radians) angles *= 57.29577951308232;
    return angles;
}

cv::Mat PoseRT::getProjectiveMatrix(int type) const {
    cv::Mat M;
    createProjectiveMatrix(rvec, tvec, M);
    if (M.type() != type) M.convertTo(M, type);
    return M;
}

cv::Mat PoseRT::getRotationMatrix(int type) const {
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    if (R.type() != type) R.convertTo(R, type);
    return R;
}

// Returns x, y, z, w. The rotation vector (0, 0, pi/2) gives about (0, 0, 0.7071, 0.7071). Tiny
// angles return the identity early, which avoids dividing by a zero theta.
cv::Mat PoseRT::getQuaternion() const {
    const double r0 = rvec.at<double>(0), r1 = rvec.at<double>(1), r2 = rvec.at<double>(2);
    const double theta = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
    if (std::fabs(theta) < 1e-7) return (cv::Mat_<double>(4, 1) << 0, 0, 0, 1);
    const double s = std::sin(theta / 2);
    return (cv::Mat_<double>(4, 1) << s * r0 / theta, s * r1 / theta, s * r2 / theta, std::cos(theta / 2));
}

void PoseRT::setProjectiveMatrix(const cv::Mat& rt) {
    VK_CV_ASSERT(!rt.empty(), "PoseRT::setProjectiveMatrix");
    getRvecTvec(rt, rvec, tvec);
}

void PoseRT::setQuaternion(double x, double y, double z, double w) {
    const double theta = 2 * std::acos(w);
    const double s = std::sin(theta / 2);
    // Also catches w outside [-1, 1], where acos gives NaN.
    if (std::fabs(s) > 1e-7)
        rvec = (cv::Mat_<double>(3, 1) << x, y, z) * (theta / s);
    else
        rvec = cv::Mat::zeros(3, 1, CV_64F);
}

void PoseRT::setRvec(const cv::Mat& _rvec) {
    VK_CV_ASSERT(_rvec.rows == dim && _rvec.cols == 1, "PoseRT::setRvec");
    VK_CV_ASSERT_TEXT(_rvec.type() == CV_64FC1 || _rvec.type() == CV_32FC1,
                      "_rvec.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3)) || _rvec.type() == "
                      "(((5) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "PoseRT::setRvec");
    // Converting into a fresh Mat gives rvec its own buffer; assigning _rvec directly would share
    // the caller's.
    cv::Mat copy;
    _rvec.convertTo(copy, CV_64F);
    rvec = copy;
}

}  // namespace velkora
