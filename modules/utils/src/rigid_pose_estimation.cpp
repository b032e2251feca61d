/*
 * Fits the rotation and translation that best carry one 3D point set onto another in the
 * least-squares sense, with points paired by index. estimatePose removes the mean from both sets,
 * gets the rotation from estimateRotation by a singular value decomposition, and derives the
 * translation from the two means and that rotation. Centring has to come first, because the
 * rotation step takes the coordinates as given and would otherwise mix the offset between the sets
 * into the angle.
 */
#include <cmath>

#include "velkora/core/cv_error.h"
#include "velkora/core/rotations.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {
namespace {

constexpr int dim = 3;

double distance(const cv::Point3f& a, const cv::Point3f& b) {
    const cv::Point3f d = a - b;
    return std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
}

// Divides by the size of a, so an empty set would give NaN, and b must be at least as long as a.
// estimatePose meets both conditions: it asserts non-empty input, and estimateRotation has
// compared the sizes by then.
double meanDistance(const std::vector<cv::Point3f>& a, const std::vector<cv::Point3f>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += distance(a[i], b[i]);
    return sum / a.size();
}

std::vector<cv::Point3f> centred(const std::vector<cv::Point3f>& points, const cv::Scalar& mean) {
    const cv::Point3f m(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
    std::vector<cv::Point3f> result(points.size());
    for (size_t i = 0; i < points.size(); ++i) result[i] = points[i] - m;
    return result;
}

}  // namespace

// Returns R with R * points_1[n] close to points_2[n]. H sums the products p * q^T, and with H = U
// * W * V^T the best orthogonal matrix is V * U^T.
cv::Mat estimateRotation(const std::vector<cv::Point3f>& points_1, const std::vector<cv::Point3f>& points_2) {
    VK_CV_ASSERT(points_1.size() == points_2.size(), "estimateRotation");
    VK_CV_ASSERT(!points_1.empty(), "estimateRotation");
    const cv::Mat pointsMat_1 = cv::Mat(points_1).reshape(1), pointsMat_2 = cv::Mat(points_2).reshape(1);
    VK_CV_ASSERT(pointsMat_1.cols == dim && pointsMat_2.cols == dim, "estimateRotation");

    // Float sums in index order, as the fitted poses of stored data were computed.
    float h[3][3] = {};
    for (size_t n = 0; n < points_1.size(); ++n) {
        const float p[3] = {points_1[n].x, points_1[n].y, points_1[n].z};
        const float q[3] = {points_2[n].x, points_2[n].y, points_2[n].z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) h[i][j] += p[i] * q[j];
    }
    cv::Mat H(3, 3, CV_64F);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) H.at<double>(i, j) = h[i][j];

    cv::Mat w, u, vt;
    cv::SVD::compute(H, w, u, vt, cv::SVD::MODIFY_A);
    VK_CV_ASSERT(u.rows == dim && u.cols == dim, "estimateRotation");
    VK_CV_ASSERT(vt.rows == dim && vt.cols == dim, "estimateRotation");
    VK_CV_ASSERT(isRotationMatrixOrthogonal(u), "estimateRotation");
    VK_CV_ASSERT(isRotationMatrixOrthogonal(vt), "estimateRotation");

    cv::Mat R = vt.t() * u.t();
    if (cv::determinant(R) < 0) {
        // A reflection fits better: flip the axis of the smallest singular value.
        cv::Mat V = vt.t();
        // OpenCV orders singular values from largest to smallest, so column 2 costs the least fit.
        // Negating it turns the determinant from -1 to +1.
        V.col(2) *= -1;
        R = V * u.t();
    }
    VK_CV_ASSERT(isRotationMatrixOrthogonal(R), "estimateRotation");
    return R;
}

void estimatePose(const std::vector<cv::Point3f>& srcPoints, const std::vector<cv::Point3f>& dstPoints,
                  PoseRT& pose, double* initialError, double* finalError) {
    VK_CV_ASSERT(!srcPoints.empty(), "estimatePose");
    VK_CV_ASSERT(!dstPoints.empty(), "estimatePose");
    const cv::Scalar srcMean = cv::mean(srcPoints), dstMean = cv::mean(dstPoints);
    const std::vector<cv::Point3f> srcCentred = centred(srcPoints, srcMean), dstCentred = centred(dstPoints, dstMean);

    const cv::Mat R = estimateRotation(srcCentred, dstCentred);
    const cv::Mat srcMeanVec = (cv::Mat_<double>(3, 1) << srcMean[0], srcMean[1], srcMean[2]);
    const cv::Mat dstMeanVec = (cv::Mat_<double>(3, 1) << dstMean[0], dstMean[1], dstMean[2]);
    // The source mean must land on the destination mean. With R the identity and means (1, 0, 0)
    // and (3, 0, 0), t is (2, 0, 0).
    const cv::Mat t = (-R) * srcMeanVec + dstMeanVec;
    pose = PoseRT(R, t);

    if (!initialError && !finalError) return;
    std::vector<cv::Point3f> projected;
    project3dPoints(srcPoints, pose, projected);
    if (initialError) *initialError = meanDistance(srcPoints, dstPoints);
    if (finalError) *finalError = meanDistance(projected, dstPoints);
}

}  // namespace velkora
