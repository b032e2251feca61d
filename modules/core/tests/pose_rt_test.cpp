/*
 * Checks a rigid pose stored as a rotation vector and a translation, both 3x1 doubles, and its
 * conversions to and from matrices, quaternions and Euler angles. Most tests turn a pose into
 * another form and compare it with hand-worked numbers or convert it back. Composition is checked
 * by moving a point, which makes the order of the two poses visible. Failure tests compare the
 * reported function and condition text, and then confirm that the pose kept its earlier values.
 * Accessors return views while copies own their data, and the copy test depends on that
 * difference.
 */
#include "velkora/core/pose_rt.h"

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "velkora/core/testing/expect_cv_assert.h"

namespace velkora {
namespace {

using testing::expectCvAssert;
using testing::kIs64FC1;

cv::Mat vec3(double x, double y, double z) { return (cv::Mat_<double>(3, 1) << x, y, z); }

// Rotates first and translates second: q = R * p + t. The matrix is requested as CV_64F to match
// the double point and tvec.
cv::Point3d apply(const PoseRT& pose, const cv::Point3d& p) {
    const cv::Mat q = pose.getRotationMatrix(CV_64F) * cv::Mat(p) + pose.tvec;
    return {q.at<double>(0), q.at<double>(1), q.at<double>(2)};
}

// Elements are read as double, so the matrix must be CV_64F; a row or a column both work. A wrong
// size ends this helper only, and the calling test goes on.
void expectVec(const cv::Mat& actual, const std::vector<double>& expected, double tolerance) {
    ASSERT_EQ(actual.total(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual.at<double>(int(i)), expected[i], tolerance) << "component " << i;
}

TEST(Core_PoseRT, DefaultIsIdentity) {
    const PoseRT pose;
    EXPECT_TRUE(pose.isIdentity(1e-15));
    // Even the default pose fails a tolerance of 0, so callers need a positive one.
    EXPECT_FALSE(pose.isIdentity(0));
    expectVec(pose.getEulerAngles(false), {0, 0, 0}, 0);
    // The order is x, y, z, w, with the scalar part last.
    expectVec(pose.getQuaternion(), {0, 0, 0, 1}, 0);
    EXPECT_EQ(cv::norm(pose.getProjectiveMatrix(CV_64F), cv::Mat::eye(4, 4, CV_64F)), 0);
    EXPECT_EQ(pose.getProjectiveMatrix(CV_32F).type(), CV_32FC1);
}

TEST(Core_PoseRT, ConstructorConvertsDepthsAndChecksInOrder) {
    // Integer and float vectors are converted to double. The values are exactly representable,
    // which is why the tolerance can be 0.
    const PoseRT fromInt(cv::Mat(cv::Matx<int, 3, 1>(1, 0, 0)), cv::Mat(cv::Matx31f(1.5f, 2, 3)));
    ASSERT_EQ(fromInt.rvec.type(), CV_64FC1);
    ASSERT_EQ(fromInt.tvec.type(), CV_64FC1);
    expectVec(fromInt.rvec, {1, 0, 0}, 0);
    expectVec(fromInt.tvec, {1.5, 2, 3}, 0);

    // A 3x3 matrix is accepted in place of a vector. This one takes x to y, a quarter turn about
    // z, so the vector is (0, 0, pi/2).
    const PoseRT fromMatrix(cv::Mat(cv::Matx33d(0, -1, 0, 1, 0, 0, 0, 0, 1)), vec3(0, 0, 0));
    expectVec(fromMatrix.rvec, {0, 0, CV_PI / 2}, 1e-12);

    const cv::Mat t = vec3(0, 0, 0);
    const std::string rotationType = std::string("rotation.type() == ") + kIs64FC1;
    // Each row breaks the input so that one particular check fires first. The 1x1 three-channel
    // matrix holds three doubles yet fails on its type, and an empty matrix fails there too.
    // Doubling the identity makes R * R^T equal 4I, so it isn't a rotation.
    struct Case {
        cv::Mat rotation, translation;
        std::string condition;
    } cases[] = {
        {cv::Mat::zeros(1, 3, CV_64F), t, "false"},
        {cv::Mat(1, 1, CV_64FC3, cv::Scalar::all(0)), t, rotationType},
        {cv::Mat(), t, rotationType},
        {vec3(0, 0, 0), cv::Mat(), std::string("translation.type() == ") + kIs64FC1},
        // The translation's shape is reported before a bad rotation shape.
        {cv::Mat::zeros(1, 3, CV_64F), cv::Mat::zeros(1, 3, CV_64F), "translation.rows == dim && translation.cols == 1"},
        {cv::Mat::eye(3, 3, CV_64F) * 2, t, "isRotationMatrixOrthogonal(rotation)"},
    };
    for (const auto& c : cases)
        expectCvAssert([&] { PoseRT(c.rotation, c.translation); }, "PoseRT::PoseRT", c.condition);
}

TEST(Core_PoseRT, CopiesAreDeep) {
    const PoseRT source(vec3(0.1, 0.2, 0.3), vec3(1, 2, 3));
    PoseRT copy(source);
    // getRvec gives a view, so this writes into the copy itself; the source would change as well
    // if the two shared a buffer.
    copy.getRvec().at<double>(0) = 9;
    EXPECT_EQ(source.rvec.at<double>(0), 0.1);

    PoseRT assigned;
    assigned = source;
    assigned.getTvec().at<double>(2) = 9;
    EXPECT_EQ(source.tvec.at<double>(2), 3);

    PoseRT& self = assigned;
    assigned = self;
    expectVec(assigned.rvec, {0.1, 0.2, 0.3}, 0);

    // The views share the pose's data.
    source.getTvec().at<double>(0) = 4;
    EXPECT_EQ(source.tvec.at<double>(0), 4);
}

TEST(Core_PoseRT, ComposeAppliesArgumentFirst) {
    const PoseRT A(vec3(0, 0, 0), vec3(1, 0, 0));
    const PoseRT B(vec3(0, 0, CV_PI / 2), vec3(0, 0, 0));
    // A.compose(B) turns (1, 0, 0) into (0, 1, 0) with B and then shifts it to (1, 1, 0). The
    // other order shifts to (2, 0, 0) first and then turns that into (0, 2, 0).
    const cv::Point3d ab = apply(A.compose(B), {1, 0, 0});
    const cv::Point3d ba = apply(B.compose(A), {1, 0, 0});
    EXPECT_NEAR(cv::norm(ab - cv::Point3d(1, 1, 0)), 0, 1e-12);
    EXPECT_NEAR(cv::norm(ba - cv::Point3d(0, 2, 0)), 0, 1e-12);
}

TEST(Core_PoseRT, InverseUndoesThePose) {
    const PoseRT p(vec3(0.3, -1.2, 2.0), vec3(4, -5, 6));
    // Both orders are tried because composition doesn't commute; an inverse that merely negated
    // the translation would fail here.
    for (const PoseRT& q : {p.compose(p.inv()), p.inv().compose(p)}) {
        EXPECT_LT(cv::norm(q.rvec), 1e-9);
        EXPECT_LT(cv::norm(q.tvec), 1e-9);
    }
}

TEST(Core_PoseRT, EulerAnglesInSinglePrecision) {
    // The digits past 30 and 90 come from single precision: pi/6 rounded to float is about 1.46e-8
    // rad too large, or 8.3e-7 degrees. The 1e-12 tolerance therefore fails if the angles are
    // computed in double throughout.
    struct Case {
        cv::Mat rvec;
        std::vector<double> degrees;
    } cases[] = {
        {vec3(CV_PI / 6, 0, 0), {30.000000834826057, 0, 0}},
        {vec3(0, CV_PI / 2, 0), {0, 90.00000250447816, 0}},  // singular: z is 0
    };
    for (const auto& c : cases) {
        const PoseRT pose(c.rvec, vec3(0, 0, 0));
        expectVec(pose.getEulerAngles(false), c.degrees, 1e-12);
    }
    // R = Rz(z) Ry(y) Rx(x): compose three single-axis rotations and read them back.
    const double x = 0.3, y = -0.4, z = 0.5;
    const PoseRT Rx(vec3(x, 0, 0), vec3(0, 0, 0)), Ry(vec3(0, y, 0), vec3(0, 0, 0)), Rz(vec3(0, 0, z), vec3(0, 0, 0));
    // compose applies its argument first, so the turns run x, y, z. Passing true returns radians,
    // false degrees.
    expectVec(Rz.compose(Ry.compose(Rx)).getEulerAngles(true), {x, y, z}, 1e-6);
}

TEST(Core_PoseRT, Quaternions) {
    // A rotation this small counts as none: the result is exactly the identity quaternion, where
    // the half angle would otherwise leave 2.5e-8 in x.
    PoseRT tiny(vec3(5e-8, 0, 0), vec3(0, 0, 0));
    expectVec(tiny.getQuaternion(), {0, 0, 0, 1}, 0);
    const PoseRT quarter(vec3(0, 0, CV_PI / 2), vec3(0, 0, 0));
    expectVec(quarter.getQuaternion(), {0, 0, std::sqrt(0.5), std::sqrt(0.5)}, 1e-15);

    // Input is taken as given. A w of 1 or more in magnitude gives no rotation, whatever the
    // vector part. For (0, 0, 2, 0) the angle is 2 * acos(0) = pi, and it scales the unnormalised
    // z of 2 to 2 * pi.
    struct Case {
        double x, y, z, w;
        std::vector<double> rvec;
    } cases[] = {
        {0, 0, 0, 1, {0, 0, 0}},    {0, 0, 0, -1, {0, 0, 0}},       {0.5, 0, 0, 1.5, {0, 0, 0}},
        {0.5, 0, 0, -2, {0, 0, 0}}, {0, 0, 2, 0, {0, 0, 2 * CV_PI}},  // not normalised
    };
    for (const auto& c : cases) {
        PoseRT pose(vec3(0, 0, 0), vec3(1, 2, 3));
        pose.setQuaternion(c.x, c.y, c.z, c.w);
        expectVec(pose.rvec, c.rvec, 1e-12);
        expectVec(pose.tvec, {1, 2, 3}, 0);
    }

    const cv::Vec3d axis = cv::normalize(cv::Vec3d(1, -2, 0.5));
    // The angles stop at pi because a longer rotation vector has a shorter equivalent, so it need
    // not come back as the same numbers.
    for (double angle : {0.001, 0.1, 1.0, 2.0, 3.0, CV_PI}) {
        const cv::Mat rvec = cv::Mat(axis * angle).clone();
        PoseRT pose(rvec, vec3(0, 0, 0));
        const cv::Mat q = pose.getQuaternion();
        PoseRT back;
        back.setQuaternion(q.at<double>(0), q.at<double>(1), q.at<double>(2), q.at<double>(3));
        EXPECT_LT(cv::norm(back.rvec, rvec), 1e-7) << angle;
    }
    PoseRT below(vec3(5e-8, 0, 0), vec3(0, 0, 0));
    const cv::Mat q = below.getQuaternion();
    // The small rotation was already dropped on the way out, so the round trip ends at exactly
    // zero rather than at 5e-8.
    below.setQuaternion(q.at<double>(0), q.at<double>(1), q.at<double>(2), q.at<double>(3));
    EXPECT_EQ(cv::norm(below.rvec), 0);
}

TEST(Core_PoseRT, SettersCheckAndKeepThePoseOnFailure) {
    PoseRT pose(vec3(0.1, 0.2, 0.3), vec3(1, 2, 3));
    // Unlike the constructor, the setter rejects integers. The long tail is CV_32FC1 after macro
    // expansion: (5 & 7) + (0 << 3) = 5.
    expectCvAssert([&] { pose.setRvec(cv::Mat(cv::Matx<int, 3, 1>(1, 2, 3))); }, "PoseRT::setRvec",
                   std::string("_rvec.type() == ") + kIs64FC1 +
                       " || _rvec.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    expectCvAssert([&] { pose.setRvec(cv::Mat::zeros(1, 3, CV_64F)); }, "PoseRT::setRvec",
                   "_rvec.rows == dim && _rvec.cols == 1");
    expectCvAssert([&] { pose.setProjectiveMatrix(cv::Mat()); }, "PoseRT::setProjectiveMatrix", "!rt.empty()");
    // The setter passes the matrix on to getRvecTvec, so the error carries that function's name.
    expectCvAssert([&] { pose.setProjectiveMatrix(cv::Mat::eye(4, 4, CV_64F) * 2); }, "getRvecTvec",
                   "isRotationMatrixOrthogonal(rotation)");
    // Four failed setters have run by now; checks must come before any write for the pose to be
    // intact.
    expectVec(pose.rvec, {0.1, 0.2, 0.3}, 0);
    expectVec(pose.tvec, {1, 2, 3}, 0);

    cv::Mat single = (cv::Mat_<float>(3, 1) << 0.5f, 0, 0);
    pose.setRvec(single);
    // The float vector was converted on the way in, so later changes to the caller's matrix don't
    // reach the pose.
    single.at<float>(0) = 7;
    expectVec(pose.rvec, {0.5, 0, 0}, 0);
    expectVec(pose.tvec, {1, 2, 3}, 0);
}

TEST(Core_PoseRT, ProjectiveMatrixRoundTrip) {
    const PoseRT pose(vec3(0.3, -0.2, 0.1), vec3(1, 2, 3));
    // The 1e-6 tolerance is there for the CV_32F pass, where the rotation entries are rounded to
    // float before being read back.
    for (int type : {CV_64F, CV_32F}) {
        const cv::Mat M = pose.getProjectiveMatrix(type);
        ASSERT_EQ(M.type(), type);
        const PoseRT back(M);
        EXPECT_LT(cv::norm(back.rvec, pose.rvec), 1e-6);
        EXPECT_LT(cv::norm(back.tvec, pose.tvec), 1e-6);
    }
}

}  // namespace
}  // namespace velkora
