#pragma once
// Rigid pose p -> R p + t, R held as a Rodrigues vector. Copies are deep: two
// poses never share storage.

#include <opencv2/core.hpp>

namespace velkora {

class PoseRT {
public:
    // The identity pose.
    PoseRT();
    PoseRT(const PoseRT& other);
    // rotation: 3x1 Rodrigues vector or 3x3 orthogonal matrix; translation: 3x1.
    // Any single-channel depth, converted to double.
    PoseRT(const cv::Mat& rotation, const cv::Mat& translation);
    // From a 4x4 projective matrix (CV_64FC1 or CV_32FC1).
    explicit PoseRT(const cv::Mat& rt);
    ~PoseRT();

    PoseRT& operator=(const PoseRT& other);

    // The pose that applies `other` first, then this pose.
    PoseRT compose(const PoseRT& other) const;
    PoseRT inv() const;
    bool isIdentity(double tolerance) const;

    // (x, y, z) with R = Rz(z) Ry(y) Rx(x), 3x1 CV_64FC1.
    cv::Mat getEulerAngles(bool radians) const;
    // 4x4 [R t; 0 0 0 1] of the given type (CV_64F or CV_32F).
    cv::Mat getProjectiveMatrix(int type = CV_64F) const;
    cv::Mat getRotationMatrix(int type = CV_64F) const;
    // (x, y, z, w), 4x1 CV_64FC1.
    cv::Mat getQuaternion() const;
    // Headers sharing the members' data: writing through them changes the pose.
    cv::Mat getRvec() const { return rvec; }
    cv::Mat getTvec() const { return tvec; }

    void setProjectiveMatrix(const cv::Mat& rt);
    // Replaces the rotation only; the quaternion is not normalised.
    void setQuaternion(double x, double y, double z, double w);
    // _rvec: 3x1 CV_64FC1 or CV_32FC1. Replaces the rotation only.
    void setRvec(const cv::Mat& _rvec);

    cv::Mat rvec;  // 3x1 CV_64FC1
    cv::Mat tvec;  // 3x1 CV_64FC1
};

}  // namespace velkora

// The pose is used unqualified throughout the program.
using velkora::PoseRT;
