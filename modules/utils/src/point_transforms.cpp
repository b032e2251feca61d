/*
 * Applies rigid transforms to lists of 3D points, computing R * p + t for each; the results stay
 * 3D, with no perspective division. The pose overload and the inverse rotation both end in the
 * matrix version, which may write over its own input.
 */
#include "velkora/core/cv_error.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

void project3dPointsInternal(const std::vector<cv::Point3f>& points, const cv::Mat& R, const cv::Mat& tvec,
                             std::vector<cv::Point3f>& output) {
    VK_CV_ASSERT_TEXT(R.type() == CV_64FC1, "R.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "project3dPointsInternal");
    VK_CV_ASSERT_TEXT(tvec.type() == CV_64FC1, "tvec.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "project3dPointsInternal");
    // Smaller matrices would be read past their end.
    VK_CV_ASSERT(R.rows == 3 && R.cols == 3, "project3dPointsInternal");
    // Counting elements accepts both a row and a column vector.
    VK_CV_ASSERT(tvec.total() == 3, "project3dPointsInternal");
    cv::Mat r32, t32;
    R.convertTo(r32, CV_32F);
    tvec.convertTo(t32, CV_32F);
    // Reads nine floats in a row; the conversion's newly allocated matrix is continuous even if R
    // is a view into a larger one.
    const cv::Matx33f r(r32.ptr<float>());
    const float* tp = t32.ptr<float>();
    const cv::Point3f t(tp[0], tp[1], tp[2]);

    // Built aside so that output may be the input vector itself.
    std::vector<cv::Point3f> result(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const cv::Point3f& p = points[i];
        result[i] = {r(0, 0) * p.x + r(0, 1) * p.y + r(0, 2) * p.z + t.x,
                     r(1, 0) * p.x + r(1, 1) * p.y + r(1, 2) * p.z + t.y,
                     r(2, 0) * p.x + r(2, 1) * p.y + r(2, 2) * p.z + t.z};
    }
    output = std::move(result);
}

void project3dPoints(const std::vector<cv::Point3f>& points, const PoseRT& pose, std::vector<cv::Point3f>& output) {
    // The rotation is requested as CV_64F because the callee asserts that type.
    project3dPointsInternal(points, pose.getRotationMatrix(CV_64F), pose.getTvec(), output);
}

void applyInverseRotation(std::vector<cv::Point3f>& points, const cv::Mat& rvec) {
    PoseRT rotation;
    rotation.setRvec(rvec);
    // Input and output are the same vector here, which relies on the callee filling a separate
    // result first.
    project3dPoints(points, rotation.inv(), points);
}

}  // namespace velkora
