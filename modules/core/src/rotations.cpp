/*
 * Builds a 4 x 4 matrix from a rotation and a translation, and splits one back into a rotation
 * vector and a translation. The two directions mirror each other: rotation in the upper left 3 x 3
 * block, translation in column 3. Splitting tests the block with isRotationMatrixOrthogonal first,
 * while building takes the rotation as given.
 */
#include "velkora/core/rotations.h"

#include <opencv2/calib3d.hpp>

#include "velkora/core/cv_error.h"

namespace velkora {
namespace {
constexpr int dim = 3;
}  // namespace

void createProjectiveMatrix(const cv::Mat& R, const cv::Mat& t, cv::Mat& M) {
    VK_CV_ASSERT_TEXT(R.type() == CV_64FC1, "R.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "createProjectiveMatrix");
    VK_CV_ASSERT_TEXT(t.type() == CV_64FC1, "t.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "createProjectiveMatrix");
    // Any other shape would not land in column 3.
    VK_CV_ASSERT(t.rows == 3 && t.cols == 1, "createProjectiveMatrix");

    // create does not clear the memory, and it keeps a buffer that already fits, so all sixteen
    // elements have to be written below.
    M.create(4, 4, CV_64F);
    double* last = M.ptr<double>(3);
    last[0] = last[1] = last[2] = 0.0;
    last[3] = 1.0;

    // roi_R is a view into M. copyTo writes through it because size and type already match; a
    // mismatch would allocate a new buffer and leave M unfilled.
    cv::Mat roi_R = M(cv::Rect(0, 0, 3, 3));
    VK_CV_ASSERT(roi_R.rows == 3 && roi_R.cols == 3, "createProjectiveMatrix");
    if (R.rows == 3 && R.cols == 3) {
        R.copyTo(roi_R);
    } else {
        cv::Mat rotation;
        cv::Rodrigues(R, rotation);
        rotation.copyTo(roi_R);
    }
    t.copyTo(M(cv::Rect(3, 0, 1, 3)));
}

void getRvecTvec(const cv::Mat& projectiveMatrix, cv::Mat& rvec, cv::Mat& tvec) {
    cv::Mat matrix = projectiveMatrix;
    // The conversion allocates a new buffer, so the caller's matrix stays as it was. Types other
    // than CV_32FC1 and CV_64FC1 are stopped by the type check in isRotationMatrixOrthogonal.
    if (matrix.type() == CV_32FC1) matrix.convertTo(matrix, CV_64F);
    VK_CV_ASSERT(projectiveMatrix.rows == 4 && projectiveMatrix.cols == 4, "getRvecTvec");

    const cv::Mat rotation = matrix(cv::Rect(0, 0, 3, 3));
    VK_CV_ASSERT(isRotationMatrixOrthogonal(rotation), "getRvecTvec");
    // Write into temporaries first: callers pass members that must survive a failure.
    cv::Mat newRvec, newTvec;
    cv::Rodrigues(rotation, newRvec);
    matrix(cv::Rect(3, 0, 1, 3)).copyTo(newTvec);
    rvec = newRvec;
    tvec = newTvec;

    VK_CV_ASSERT(rvec.rows == 3 && rvec.cols == 1, "getRvecTvec");
    VK_CV_ASSERT(tvec.rows == 3 && tvec.cols == 1, "getRvecTvec");
    VK_CV_ASSERT_TEXT(rvec.type() == CV_64FC1 && tvec.type() == CV_64FC1,
                      "rvec.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3)) && tvec.type() == "
                      "(((6) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "getRvecTvec");
}

bool isRotationMatrixOrthogonal(const cv::Mat& rotationMatrix) {
    VK_CV_ASSERT(rotationMatrix.rows == dim, "isRotationMatrixOrthogonal");
    VK_CV_ASSERT(rotationMatrix.cols == dim, "isRotationMatrixOrthogonal");
    VK_CV_ASSERT_TEXT(rotationMatrix.type() == CV_64FC1,
                      "rotationMatrix.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "isRotationMatrixOrthogonal");
    // The norm sums over all nine elements. A uniform scale of 1.0002 leaves about 0.0007 and
    // passes; 1.001 leaves about 0.0035 and fails.
    const cv::Mat difference = rotationMatrix.t() * rotationMatrix - cv::Mat::eye(3, 3, CV_64F);
    return cv::norm(difference, cv::NORM_L2) < 0.001f;
}

}  // namespace velkora
