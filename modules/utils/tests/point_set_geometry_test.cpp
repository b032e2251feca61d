/*
 * Checks rigid pose fitting, 2D similarity and affine fitting, point transforms and the geometric
 * median. Expected values come from motions simple enough to work out by hand, or from Eigen and
 * OpenCV solving the same noisy problem. Random sets use fixed seeds, so the engine yields the
 * same sequence on each run. Bad input is tested through the exact text of the failed check, so
 * rewording a condition in the tested code breaks these tests.
 */
#include "velkora/utils/point_set_geometry.h"

#include <cmath>
#include <random>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "velkora/core/check.h"
#include "velkora/core/testing/expect_cv_assert.h"

namespace velkora {
namespace {

using testing::expectCvAssert;

// Gives a 3 x 1 column of doubles, the type project3dPointsInternal insists on for its
// translation.
cv::Mat vec3(double x, double y, double z) { return (cv::Mat_<double>(3, 1) << x, y, z); }

std::vector<cv::Point3f> randomPoints(std::mt19937& rng, int n) {
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<cv::Point3f> points(n);
    for (auto& p : points) p = {u(rng), u(rng), u(rng)};
    return points;
}

// The points do not lie in one plane. That makes the best rotation unique and means a mirrored
// copy cannot be reached by turning the set.
const std::vector<cv::Point3f> kTetra = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};

TEST(Utils_EstimatePose, RecoversKnownMotions) {
    // A quarter turn about z, taking (x, y, z) to (-y, x, z), which is how the rotated points are
    // built below.
    const cv::Mat Rz = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
    std::vector<cv::Point3f> rotated, translated;
    for (const auto& p : kTetra) {
        rotated.push_back({-p.y, p.x, p.z});
        translated.push_back(p + cv::Point3f(1, 2, 3));
    }
    EXPECT_LT(cv::norm(estimateRotation(kTetra, rotated), Rz), 1e-6);

    PoseRT pose;
    // Negative start values cannot be mistaken for errors, so an output left unwritten shows up.
    double initial = -1, final = -1;
    estimatePose(kTetra, translated, pose, &initial, &final);
    EXPECT_LT(cv::norm(pose.getRotationMatrix(CV_64F), cv::Mat::eye(3, 3, CV_64F)), 1e-6);
    EXPECT_LT(cv::norm(pose.tvec, vec3(1, 2, 3)), 1e-6);
    // Each point starts off by (1, 2, 3), a distance of sqrt(1 + 4 + 9), about 3.742. As all
    // distances are equal, their mean and their root mean square are the same number.
    EXPECT_NEAR(initial, std::sqrt(14.0), 1e-6);
    EXPECT_NEAR(final, 0, 1e-6);

    // A mirrored set gets the best proper rotation, never a reflection.
    std::vector<cv::Point3f> mirrored;
    for (const auto& p : kTetra) mirrored.push_back({p.x, p.y, -p.z});
    // An orthogonal matrix has determinant 1 for a rotation and -1 for a reflection.
    EXPECT_NEAR(cv::determinant(estimateRotation(kTetra, mirrored)), 1, 1e-9);
}

TEST(Utils_EstimatePose, AgreesWithEigenUmeyama) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<cv::Point3f> src = randomPoints(rng, 30);
        // The rotation vector grows with the trial, up to 5.7 in x at trial 19, so angles beyond
        // half a turn are covered as well as small ones.
        const PoseRT truth(cv::Mat(cv::Vec3d(0.3 * trial, -0.2, 0.1 + 0.05 * trial)), vec3(trial, -1, 0.5));
        std::vector<cv::Point3f> dst;
        project3dPoints(src, truth, dst);
        std::normal_distribution<float> noise(0, 0.01f);
        for (auto& p : dst) p += cv::Point3f(noise(rng), noise(rng), noise(rng));
        // Trials 3, 7, 11, 15 and 19 are mirrored, which forces both solvers through the case
        // where the unconstrained best fit would be a reflection.
        if (trial % 4 == 3)
            for (auto& p : dst) p.z = -p.z;  // mirrored

        Eigen::Matrix3Xd a(3, src.size()), b(3, src.size());
        for (size_t i = 0; i < src.size(); ++i) {
            a.col(i) << src[i].x, src[i].y, src[i].z;
            b.col(i) << dst[i].x, dst[i].y, dst[i].z;
        }
        // The last argument turns scaling off, leaving a pure rotation and translation like the
        // pose it is compared with.
        const Eigen::Matrix4d reference = Eigen::umeyama(a, b, false);

        PoseRT pose;
        estimatePose(src, dst, pose);
        const cv::Mat ours = pose.getProjectiveMatrix(CV_64F);
        EXPECT_NEAR(cv::determinant(pose.getRotationMatrix(CV_64F)), 1, 1e-9) << trial;
        // Only the top three rows carry the pose; the fourth row of a rigid transform is constant.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(ours.at<double>(i, j), reference(i, j), 1e-5) << trial << " (" << i << ", " << j << ")";
    }
}

// The expected function names also fix where each check sits: estimatePose refuses empty sets
// itself, while a size mismatch is caught further down in estimateRotation.
TEST(Utils_EstimatePose, RejectsBadSets) {
    PoseRT pose;
    expectCvAssert([&] { estimatePose(kTetra, {{0, 0, 0}}, pose); }, "estimateRotation",
                   "points_1.size() == points_2.size()");
    expectCvAssert([&] { estimatePose({}, kTetra, pose); }, "estimatePose", "!srcPoints.empty()");
    expectCvAssert([&] { estimatePose(kTetra, {}, pose); }, "estimatePose", "!dstPoints.empty()");
    expectCvAssert([&] { estimateRotation({}, {}); }, "estimateRotation", "!points_1.empty()");
}

TEST(Utils_RigidTransform2d, SimilarityAndAffine) {
    // The target is a quarter turn followed by a shift of (1, 1): (1, 0) turns to (0, 1) and lands
    // on (1, 2), and (0, 1) turns to (-1, 0) and lands on (0, 1).
    const std::vector<cv::Point2f> src = {{0, 0}, {1, 0}, {0, 1}}, dst = {{1, 1}, {1, 2}, {0, 1}};
    const cv::Mat similarity = estimateRigidTransform2d(src, dst, false);
    ASSERT_EQ(similarity.type(), CV_64FC1);
    EXPECT_LT(cv::norm(similarity, cv::Mat(cv::Matx23d(0, -1, 1, 1, 0, 1))), 1e-9);

    // Affine: an exact shear is recovered; a 3 x 2 single-channel source counts as three points.
    const cv::Mat srcRows = (cv::Mat_<float>(3, 2) << 0, 0, 1, 0, 0, 1);
    // With rows (2, 0.5, 3) and (0, 1, 4), the point (0, 1) goes to (0.5 + 3, 1 + 4) = (3.5, 5).
    const std::vector<cv::Point2f> sheared = {{3, 4}, {5, 4}, {3.5f, 5}};
    EXPECT_LT(cv::norm(estimateRigidTransform2d(srcRows, sheared, true), cv::Mat(cv::Matx23d(2, 0.5, 3, 0, 1, 4))),
              1e-6);

    // Agrees with the library's least-squares similarity on noisy points.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-50, 50), noise(-0.5f, 0.5f);
    std::vector<cv::Point2f> a(40), b(40);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = {u(rng), u(rng)};
        b[i] = {1.2f * a[i].x - 0.4f * a[i].y + 7 + noise(rng), 0.4f * a[i].x + 1.2f * a[i].y - 3 + noise(rng)};
    }
    // LMEDS can leave points out of its final fit, so the results agree only closely. NORM_INF
    // applies the 0.05 limit to the largest difference of a single entry.
    const cv::Mat reference = cv::estimateAffinePartial2D(a, b, cv::noArray(), cv::LMEDS);
    EXPECT_LT(cv::norm(estimateRigidTransform2d(a, b, false), reference, cv::NORM_INF), 0.05);
}

TEST(Utils_RigidTransform2d, ReadsNonContinuousPoints) {
    // Points in columns 0-1 of a wider matrix: a view whose rows are not adjacent.
    const cv::Mat wide = (cv::Mat_<float>(3, 4) << 0, 0, 9, 9, 1, 0, 9, 9, 0, 1, 9, 9);
    // The view uses two of the four floats in each row. Code that read it as one packed block
    // would take the filler 9, 9 for the second point.
    const cv::Mat view = wide(cv::Rect(0, 0, 2, 3));
    ASSERT_FALSE(view.isContinuous());
    const std::vector<cv::Point2f> dst = {{1, 1}, {1, 2}, {0, 1}};
    EXPECT_LT(cv::norm(estimateRigidTransform2d(view, dst, false), cv::Mat(cv::Matx23d(0, -1, 1, 1, 0, 1))), 1e-9);
}

TEST(Utils_RigidTransform2d, RejectsMismatchedSets) {
    const std::vector<cv::Point2f> three = {{0, 0}, {1, 0}, {0, 1}}, four = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // A filled message must match exactly, with the two compared values in brackets; depths 5 and
    // 6 are OpenCV's CV_32F and CV_64F. An empty message accepts a normal return, or a
    // CheckFailure that mentions the pair layout.
    struct Case {
        cv::Mat src, dst;
        std::string message;
    } cases[] = {
        {cv::Mat(three), cv::Mat(four), "Check failed: srcNumberOfPoints == dstNumberOfPoints (3 vs. 4) "},
        {cv::Mat(3, 2, CV_64F, cv::Scalar(0)), cv::Mat(three), "Check failed: srcPointsMat.depth() == 5 (6 vs. 5) "},
        {cv::Mat(three), cv::Mat(3, 1, CV_32FC2, cv::Scalar(0)).reshape(1), ""},
        {cv::Mat(3, 3, CV_32F, cv::Scalar(0)), cv::Mat(three), ""},  // not (x, y) pairs
    };
    for (const auto& c : cases) {
        try {
            estimateRigidTransform2d(c.src, c.dst, false);
            if (!c.message.empty()) ADD_FAILURE() << "no exception, expected " << c.message;
        } catch (const CheckFailure& e) {
            if (!c.message.empty()) EXPECT_EQ(e.message(), c.message);
            else EXPECT_NE(e.message().find("not (x, y) pairs"), std::string::npos) << e.message();
        }
    }
}

TEST(Utils_PointTransforms, PoseAndInverseRotation) {
    // The stale point shows that the output is replaced and not appended to.
    std::vector<cv::Point3f> out = {{9, 9, 9}};
    project3dPoints(kTetra, PoseRT(), out);
    EXPECT_EQ(out, kTetra);

    std::vector<cv::Point3f> points = {{1, 0, 0}};
    // The vector describes a quarter turn about z, which would take (1, 0, 0) to (0, 1, 0); its
    // inverse gives (0, -1, 0).
    applyInverseRotation(points, vec3(0, 0, CV_PI / 2));
    EXPECT_LT(cv::norm(points[0] - cv::Point3f(0, -1, 0)), 1e-6);

    // The output may be the input vector itself.
    std::vector<cv::Point3f> inPlace = kTetra;
    project3dPoints(inPlace, PoseRT(vec3(0, 0, 0), vec3(1, 2, 3)), inPlace);
    ASSERT_EQ(inPlace.size(), kTetra.size());
    // Exact comparison works because the rotation is the identity and sums of small whole numbers
    // are exact in float.
    for (size_t i = 0; i < kTetra.size(); ++i) EXPECT_EQ(inPlace[i], kTetra[i] + cv::Point3f(1, 2, 3));

    // The long expression is CV_64FC1 after macro expansion, as it appears in the assertion's
    // text; its value is 6.
    expectCvAssert([&] { project3dPointsInternal(kTetra, cv::Mat::eye(3, 3, CV_32F), vec3(0, 0, 0), out); },
                   "project3dPointsInternal", "R.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    expectCvAssert([&] { project3dPointsInternal(kTetra, cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(3, 1, CV_32F), out); },
                   "project3dPointsInternal", "tvec.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    expectCvAssert([&] { project3dPointsInternal(kTetra, cv::Mat::eye(2, 2, CV_64F), vec3(0, 0, 0), out); },
                   "project3dPointsInternal", "R.rows == 3 && R.cols == 3");
}

TEST(Utils_GeometricMedian, Cases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The search starts at the medoid, the input point with the smallest sum of distances. For the
    // one-step case that is (2, 2): the inverse-distance mean of the other corners is 0.7388 per
    // axis, and mixing it with 2 at weight 0.4142 gives 1.2612. In the outlier case a plain mean
    // would land at 20.4, far from the four clustered points.
    struct Case {
        const char* name;
        std::vector<cv::Point3f> points;
        int iterations;
        cv::Point3f expected;
    } cases[] = {
        {"one point", {{1, 2, 3}}, 1000, {1, 2, 3}},
        {"two points", {{0, 0, 0}, {2, 4, 6}}, 1000, {1, 2, 3}},
        {"collinear, median at once", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1000, {1, 0, 0}},
        {"square corners", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}}, 1000, {1, 1, 0}},
        // Equal sums go to the last corner: their float value lies above the double one.
        {"one step from the medoid", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}}, 1, {1.2612f, 1.2612f, 0}},
        {"no iterations give the medoid", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 2, 0}}, 0, {2, 2, 0}},
        // A far point moves the median only to (3 + sqrt 3) / 6 on the diagonal.
        {"far outlier", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {100, 100, 0}}, 1000, {0.7886751f, 0.7886751f, 0}},
    };
    for (const auto& c : cases) {
        const cv::Point3f m = computeGeometricMedian(c.points, c.iterations, 1e-6f);
        EXPECT_LT(cv::norm(m - c.expected), 1e-3) << c.name << ": " << m;
    }
    // Both an empty set and a single NaN coordinate must turn the whole result into NaN, including
    // y and z, which were finite in the input.
    const std::vector<std::vector<cv::Point3f>> noMedian = {{}, {{0, 0, 0}, {nan, 0, 0}, {1, 1, 1}}};
    for (const auto& points : noMedian) {
        const cv::Point3f m = computeGeometricMedian(points, 1000, 1e-6f);
        EXPECT_TRUE(std::isnan(m.x) && std::isnan(m.y) && std::isnan(m.z)) << points.size();
    }
}

}  // namespace
}  // namespace velkora
