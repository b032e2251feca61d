/*
 * Fits a scale and pose between paired point lists and compares the result with the similarity
 * that built the targets. applySimilarity makes those targets, Eigen's umeyama gives an
 * independent second answer for the scale, and scaleAndTransformVertices must then bring the
 * source points onto the targets. The remaining tests cover the identity transform, the spread
 * measure and the inputs that must throw.
 */
#include "velkora/morph/similarity_alignment.h"

#include <limits>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

std::vector<cv::Point3f> applySimilarity(const std::vector<cv::Point3f>& pts, double s, const cv::Matx33d& R,
                                         const cv::Vec3d& t) {
    std::vector<cv::Point3f> out;
    for (const auto& p : pts) {
        const cv::Vec3d q = R * (cv::Vec3d(p.x, p.y, p.z) * s) + t;
        out.emplace_back(float(q[0]), float(q[1]), float(q[2]));
    }
    return out;
}

TEST(SimilarityAlignment, RecoversAKnownSimilarity) {
    const Mesh m = testing::ellipsoid(2, 1.f, 0.6f, 0.3f);
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(0.3, -0.5, 0.8), R);
    const cv::Vec3d t(0.4, -1.2, 2.0);
    std::vector<cv::Point3f> target = applySimilarity(m.vertices, 1.7, R, t);
    std::vector<cv::Point3f> current = m.vertices;
    // Pairs with NaN are ignored.
    current[3].y = std::numeric_limits<float>::quiet_NaN();
    // The two NaNs sit at different indices, one in each list, so a pair has to be dropped when
    // either of its sides is NaN.
    target[8].z = std::numeric_limits<float>::quiet_NaN();

    double scale = 0;
    PoseRT pose;
    estimateScaleAndPose(current, target, scale, pose);
    EXPECT_NEAR(scale, 1.7, 1e-5);
    const cv::Matx33d got(pose.getRotationMatrix(CV_64F));
    EXPECT_LT(cv::norm(got - R, cv::NORM_INF), 1e-5);
    EXPECT_LT(cv::norm(cv::Vec3d(pose.tvec) - t, cv::NORM_INF), 1e-5);

    // The same answer from Eigen's closed-form similarity fit.
    Eigen::Matrix3Xd src(3, m.vertices.size()), dst(3, m.vertices.size());
    // Built afresh because target now holds a NaN, which umeyama would carry into its whole
    // result.
    const auto clean = applySimilarity(m.vertices, 1.7, R, t);
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        src.col(i) << m.vertices[i].x, m.vertices[i].y, m.vertices[i].z;
        dst.col(i) << clean[i].x, clean[i].y, clean[i].z;
    }
    const Eigen::Matrix4d T = Eigen::umeyama(src, dst, true);
    // The upper-left block of T is scale times rotation; a rotation's column has length 1, so the
    // first column's length is the scale.
    EXPECT_NEAR((T.block<3, 1>(0, 0).norm()), scale, 1e-5);

    std::vector<cv::Point3f> moved;
    scaleAndTransformVertices(m.vertices, moved, static_cast<float>(scale), pose);
    for (size_t i = 0; i < moved.size(); ++i) EXPECT_LT(cv::norm(moved[i] - clean[i]), 1e-5);
}

TEST(SimilarityAlignment, IdentityLeavesVerticesAndSpreadIsAxisLength) {
    std::vector<cv::Point3f> v = {{1, 0, 0}, {-1, 0, 0}, {0, 2, 0}, {0, -2, 0}};
    const std::vector<cv::Point3f> before = v;
    scaleAndTransformVertices(v, 1.f, PoseRT());
    EXPECT_EQ(v, before);
    // sigma_x = sqrt(0.5), sigma_y = sqrt(2), sigma_z = 0.
    EXPECT_NEAR(computePointsSpread(v), std::sqrt(2.5), 1e-6);
}

TEST(SimilarityAlignment, BadInputsFail) {
    const std::vector<cv::Point3f> a = {{0, 0, 0}, {1, 0, 0}}, b = {{0, 0, 0}};
    double s;
    PoseRT pose;
    EXPECT_THROW(estimateScaleAndPose(a, b, s, pose), CheckFailure);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<cv::Point3f> allNaN = {{nan, 0, 0}, {0, nan, 0}};
    // The sizes match here, but each point has a NaN coordinate, so no pair is left to fit.
    EXPECT_THROW(estimateScaleAndPose(allNaN, allNaN, s, pose), cv::Exception);
}

}  // namespace
}  // namespace velkora
