/*
 * Fits a 2x3 matrix that maps 2D source points onto destination points by least squares, either a
 * full affine map or one limited to rotation, uniform scale and shift. estimateRigidTransform2d
 * checks and normalises the point layout, then getRTMatrix sums the normal equations over the
 * pairs and solves them into the matrix it was handed.
 */
#include "velkora/core/check.h"
#include "velkora/core/cv_error.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

void getRTMatrix(const cv::Point2f* a, const cv::Point2f* b, int count, cv::Mat& M, bool fullAffine) {
    VK_CV_ASSERT(M.isContinuous(), "getRTMatrix");
    // Per-point terms in single precision, sums in double.
    if (fullAffine) {
        double sa[6][6] = {}, sb[6] = {};
        cv::Mat A(6, 6, CV_64F, &sa[0][0]), B(6, 1, CV_64F, sb);
        // A 6x1 view of M's own memory, so the solution lands directly in M in row order. This
        // needs M to be a continuous 2x3 matrix of doubles; otherwise solve would allocate a
        // separate result.
        cv::Mat MM = M.reshape(1, 6);
        for (int i = 0; i < count; ++i) {
            sa[0][0] += a[i].x * a[i].x;
            sa[0][1] += a[i].y * a[i].x;
            sa[0][2] += a[i].x;
            sa[1][1] += a[i].y * a[i].y;
            sa[1][2] += a[i].y;
            sb[0] += a[i].x * b[i].x;
            sb[1] += a[i].y * b[i].x;
            sb[2] += b[i].x;
            sb[3] += a[i].x * b[i].y;
            sb[4] += a[i].y * b[i].y;
            sb[5] += b[i].y;
        }
        sa[1][0] = sa[0][1];
        sa[2][0] = sa[0][2];
        sa[2][1] = sa[1][2];
        sa[2][2] = count;
        // The equations for x' and y' share the same source terms, so the second diagonal block
        // copies the first.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) sa[i + 3][j + 3] = sa[i][j];
        cv::solve(A, B, MM, cv::DECOMP_EIG);
        return;
    }

    // Unknowns are m = (c, s, tx, ty) with x' = c*x - s*y + tx and y' = s*x + c*y + ty. The point
    // (1, 0) going to (0, 1) adds 1 to sb[1], the side that drives s.
    double sa[4][4] = {}, sb[4] = {}, m[4];
    cv::Mat A(4, 4, CV_64F, &sa[0][0]), B(4, 1, CV_64F, sb), MM(4, 1, CV_64F, m);
    for (int i = 0; i < count; ++i) {
        sa[0][0] += a[i].x * a[i].x + a[i].y * a[i].y;
        sa[0][2] += a[i].x;
        sa[0][3] += a[i].y;
        sb[0] += a[i].x * b[i].x + a[i].y * b[i].y;
        sb[1] += a[i].x * b[i].y - a[i].y * b[i].x;
        sb[2] += b[i].x;
        sb[3] += b[i].y;
    }
    sa[1][1] = sa[0][0];
    sa[2][1] = sa[1][2] = -sa[0][3];
    sa[3][1] = sa[1][3] = sa[2][0] = sa[0][2];
    sa[2][2] = sa[3][3] = count;
    sa[3][0] = sa[0][3];
    cv::solve(A, B, MM, cv::DECOMP_EIG);

    double* out = M.ptr<double>();
    out[0] = out[4] = m[0];
    out[1] = -m[1];
    out[3] = m[1];
    out[2] = m[2];
    out[5] = m[3];
}

cv::Mat estimateRigidTransform2d(cv::InputArray srcPoints, cv::InputArray dstPoints, bool fullAffine) {
    cv::Mat M(2, 3, CV_64F);
    cv::Mat srcPointsMat = srcPoints.getMat(), dstPointsMat = dstPoints.getMat();
    VK_CHECK_EQ(srcPointsMat.depth(), 5);
    VK_CHECK_EQ(dstPointsMat.depth(), 5);
    // The points are read as consecutive (x, y) pairs from the start of the data.
    if (!srcPointsMat.isContinuous()) srcPointsMat = srcPointsMat.clone();
    if (!dstPointsMat.isContinuous()) dstPointsMat = dstPointsMat.clone();
    VK_CHECK_GE(srcPointsMat.checkVector(2, CV_32F), 0) << "source points are not (x, y) pairs";
    VK_CHECK_GE(dstPointsMat.checkVector(2, CV_32F), 0) << "destination points are not (x, y) pairs";
    // Counts pairs for both accepted layouts: N rows of one two-channel element give N * 2 / 2,
    // and N rows of two single floats give 2N * 1 / 2.
    const int srcNumberOfPoints = static_cast<int>(srcPointsMat.total() * srcPointsMat.channels() / 2);
    const int dstNumberOfPoints = static_cast<int>(dstPointsMat.total() * dstPointsMat.channels() / 2);
    VK_CHECK_EQ(srcNumberOfPoints, dstNumberOfPoints);
    getRTMatrix(srcPointsMat.ptr<cv::Point2f>(), dstPointsMat.ptr<cv::Point2f>(), srcNumberOfPoints, M, fullAffine);
    return M;
}

}  // namespace velkora
