/*
 * Checks the free functions that build a 4x4 projective matrix from a rotation and a translation,
 * split one back into vectors, and test a 3x3 matrix for orthogonality. Splitting relies on the
 * orthogonality test, so some bad matrices are reported under that function's name. Failure tests
 * fill an output beforehand and confirm that it is unchanged, because inputs must be checked
 * before anything is written.
 */
#include "velkora/core/rotations.h"

#include <gtest/gtest.h>

#include "velkora/core/testing/expect_cv_assert.h"

namespace velkora {
namespace {

using testing::expectCvAssert;
using testing::kIs64FC1;

// Builds the condition text for a double-matrix check. The name has to match the variable in the
// library's assertion, as in is64("R") for "R.type() == " and the type.
std::string is64(const std::string& name) { return name + ".type() == " + kIs64FC1; }

TEST(Core_Rotations, ProjectiveMatrixFromVectorOrMatrix) {
    cv::Mat M;
    // A zero rotation vector becomes the identity block, and the translation fills column 3 above
    // a bottom row of 0, 0, 0, 1.
    createProjectiveMatrix(cv::Mat::zeros(3, 1, CV_64F), (cv::Mat_<double>(3, 1) << 1, 2, 3), M);
    const cv::Mat expected = (cv::Mat_<double>(4, 4) << 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1);
    ASSERT_EQ(M.type(), CV_64FC1);
    EXPECT_EQ(cv::norm(M, expected, cv::NORM_INF), 0);

    // A 3x3 R is copied as it is, orthogonal or not.
    const cv::Mat R = (cv::Mat_<double>(3, 3) << 1, 2, 3, 4, 5, 6, 7, 8, 9);
    createProjectiveMatrix(R, cv::Mat::zeros(3, 1, CV_64F), M);
    EXPECT_EQ(cv::norm(M(cv::Rect(0, 0, 3, 3)), R, cv::NORM_INF), 0);
}

TEST(Core_Rotations, ProjectiveMatrixRejectsBadInputBeforeWriting) {
    const cv::Mat zero64 = cv::Mat::zeros(3, 1, CV_64F), zero32 = cv::Mat::zeros(3, 1, CV_32F);
    // The fill value 7 reveals an early write: a finished matrix has 1 in its last corner.
    cv::Mat M = cv::Mat::ones(4, 4, CV_64F) * 7;
    expectCvAssert([&] { createProjectiveMatrix(zero32, zero64, M); }, "createProjectiveMatrix", is64("R"));
    expectCvAssert([&] { createProjectiveMatrix(zero64, zero32, M); }, "createProjectiveMatrix", is64("t"));
    // A translation of another shape would land outside column 3.
    expectCvAssert([&] { createProjectiveMatrix(zero64, cv::Mat::zeros(1, 3, CV_64F), M); },
                   "createProjectiveMatrix", "t.rows == 3 && t.cols == 1");
    EXPECT_EQ(M.at<double>(3, 3), 7);
}

TEST(Core_Rotations, RvecTvecFromProjectiveMatrix) {
    cv::Mat rvec, tvec;
    // Float input is accepted, but both outputs are double.
    getRvecTvec(cv::Mat::eye(4, 4, CV_32F), rvec, tvec);
    ASSERT_EQ(rvec.type(), CV_64FC1);
    ASSERT_EQ(tvec.type(), CV_64FC1);
    EXPECT_EQ(cv::norm(rvec), 0);
    EXPECT_EQ(cv::norm(tvec), 0);

    // Row 3 is not read.
    cv::Mat M = cv::Mat::eye(4, 4, CV_64F);
    M.at<double>(0, 3) = 5;
    M.row(3).setTo(9);
    getRvecTvec(M, rvec, tvec);
    EXPECT_EQ(cv::norm(tvec, cv::Mat(cv::Vec3d(5, 0, 0))), 0);
}

TEST(Core_Rotations, RvecTvecRejectsBadMatrices) {
    cv::Mat rvec = (cv::Mat_<double>(3, 1) << 1, 2, 3), tvec;
    const cv::Mat before = rvec.clone();
    const std::string shape = "projectiveMatrix.rows == 4 && projectiveMatrix.cols == 4";
    // The two shapes each break one half of the condition: 3x4 the rows, 4x3 the columns.
    expectCvAssert([&] { getRvecTvec(cv::Mat::eye(3, 4, CV_64F), rvec, tvec); }, "getRvecTvec", shape);
    expectCvAssert([&] { getRvecTvec(cv::Mat::eye(4, 3, CV_64F), rvec, tvec); }, "getRvecTvec", shape);
    expectCvAssert([&] { getRvecTvec(cv::Mat::eye(4, 4, CV_64F) * 2, rvec, tvec); }, "getRvecTvec",
                   "isRotationMatrixOrthogonal(rotation)");
    // An integer matrix has the right shape and is stopped only by the type check inside the
    // orthogonality test.
    expectCvAssert([&] { getRvecTvec(cv::Mat::eye(4, 4, CV_32S), rvec, tvec); }, "isRotationMatrixOrthogonal",
                   is64("rotationMatrix"));
    EXPECT_EQ(cv::norm(rvec, before), 0);
}

TEST(Core_Rotations, Orthogonality) {
    // The last two rows bracket the tolerance. In R * R^T the corner becomes 1.001^2 = 1.002001,
    // which is rejected, and 1.0004^2 = 1.00080016, which passes.
    struct Case {
        cv::Mat matrix;
        bool orthogonal;
    } cases[] = {
        {cv::Mat::eye(3, 3, CV_64F), true},
        {cv::Mat(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, -1)), true},  // a reflection passes
        {cv::Mat(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, 1.001)), false},
        {cv::Mat(cv::Matx33d(1, 0, 0, 0, 1, 0, 0, 0, 1.0004)), true},
    };
    for (const auto& c : cases) EXPECT_EQ(isRotationMatrixOrthogonal(c.matrix), c.orthogonal) << c.matrix;

    // Floats aren't converted here, unlike in getRvecTvec, so callers must pass CV_64F.
    expectCvAssert([] { isRotationMatrixOrthogonal(cv::Mat::eye(3, 3, CV_32F)); }, "isRotationMatrixOrthogonal",
                   is64("rotationMatrix"));
    expectCvAssert([] { isRotationMatrixOrthogonal(cv::Mat::eye(2, 3, CV_64F)); }, "isRotationMatrixOrthogonal",
                   "rotationMatrix.rows == dim");
    expectCvAssert([] { isRotationMatrixOrthogonal(cv::Mat::eye(3, 2, CV_64F)); }, "isRotationMatrixOrthogonal",
                   "rotationMatrix.cols == dim");
}

}  // namespace
}  // namespace velkora
