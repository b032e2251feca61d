/*
 * Fills the masked pixels of an 8-bit image with a smooth continuation of their surroundings. The
 * image is shrunk or enlarged to a working size, where each masked texel becomes one unknown of a
 * sparse linear system that ties it to its four neighbours. The matrix is the same for all
 * channels, so it is factorised once and PoissonSolverLoop solves the channels in parallel. The
 * result is resized back and copied only where the original mask is set.
 */
#include "velkora/morph/inpainting.h"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/cv_error.h"
#include "velkora/core/parallel.h"

namespace velkora {
namespace {

using Solver = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>;

// Solves every channel with the shared factorisation.
class PoissonSolverLoop : public cv::ParallelLoopBody {
public:
    // Holds references only, so the solver, right-hand sides and output must outlive the loop. The
    // output needs one element per channel beforehand, as each iteration assigns its own.
    PoissonSolverLoop(const Solver& solver, const std::vector<Eigen::VectorXd>& rhs, std::vector<cv::Mat>& updatedPixels)
        : solver_(solver), rhs_(rhs), updatedPixels_(updatedPixels) {}
    void operator()(const cv::Range& range) const override {
        for (int k = range.start; k < range.end; ++k) {
            const Eigen::VectorXd x = solver_.solve(rhs_[k]);
            VK_CHECK(solver_.info() == Eigen::Success);
            cv::Mat column(static_cast<int>(x.size()), 1, CV_64FC1);
            for (Eigen::Index i = 0; i < x.size(); ++i) column.at<double>(static_cast<int>(i)) = x[i];
            updatedPixels_[k] = column;
            VK_CHECK_EQ(updatedPixels_[k].type(), CV_64FC1);
        }
    }

private:
    const Solver& solver_;
    const std::vector<Eigen::VectorXd>& rhs_;
    std::vector<cv::Mat>& updatedPixels_;
};

}  // namespace

void inpainting2D(cv::Mat& image, const cv::Mat& mask, cv::Size workingSize, const cv::Mat* validMask, float epsilon,
                  const cv::Scalar& fillValue, bool wrapX, bool wrapY) {
    const int channelsCount = image.channels();
    VK_CHECK_EQ(image.type(), CV_8UC(channelsCount));
    VK_CHECK_LE(channelsCount, 4) << "the fill colour has four channels";
    VK_CHECK(mask.type() == CV_8UC1 && mask.size() == image.size()) << "mask must be CV_8UC1 of the image's size";
    VK_CHECK(!validMask || (validMask->type() == CV_8UC1 && validMask->size() == image.size()))
        << "valid mask must be CV_8UC1 of the image's size";
    VK_CHECK(workingSize.width > 0 && workingSize.height > 0) << "empty working size";
    // Nothing to fill resizes to nothing to fill; the copies of a full-size texture below
    // would cost more than the whole fill.
    if (cv::countNonZero(mask) == 0) return;

    cv::Mat work, workMask, workValid;
    cv::resize(image, work, workingSize, 0, 0, cv::INTER_LINEAR);
    // Linear resizing blends the mask's edges into values between 0 and 255, and any nonzero value
    // makes a texel unknown. Partly masked texels are thus solved for instead of serving as known
    // colours.
    cv::resize(mask, workMask, workingSize, 0, 0, cv::INTER_LINEAR);
    if (validMask)
        cv::resize(*validMask, workValid, workingSize, 0, 0, cv::INTER_LINEAR);
    else
        workValid = cv::Mat(workingSize, CV_8UC1, cv::Scalar(255));

    const int W = workingSize.width, H = workingSize.height;
    // Numbers the unknowns in row order; -1 marks a texel whose colour is kept.
    cv::Mat index(workingSize, CV_32SC1, cv::Scalar(-1));
    int count = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (workMask.at<uchar>(y, x)) index.at<int>(y, x) = count++;
    // A mask so thin that it vanishes in the resize leaves the image as it was.
    if (count == 0) return;

    std::vector<Eigen::Triplet<double>> triplets;
    // At most four neighbours and one diagonal entry per unknown.
    triplets.reserve(static_cast<size_t>(count) * 5);
    std::vector<Eigen::VectorXd> rhs(channelsCount, Eigen::VectorXd::Zero(count));
    static const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int j = index.at<int>(y, x);
            if (j < 0) continue;
            // In double: a float sum would drop epsilon and leave a region without boundary singular.
            double diagonal = epsilon;
            for (const auto& o : offsets) {
                int nx = x + o[0], ny = y + o[1];
                // With W = 8, column -1 becomes 7 and column 8 becomes 0. Without wrapping, such
                // neighbours are skipped and the border exerts no pull.
                if (wrapX) nx = nx < 0 ? W - 1 : nx == W ? 0 : nx;
                if (wrapY) ny = ny < 0 ? H - 1 : ny == H ? 0 : ny;
                if (nx < 0 || nx >= W || ny < 0 || ny >= H) continue;
                const int k = index.at<int>(ny, nx);
                if (k >= 0) {
                    if (k == j) continue;  // a one-texel wrap is no neighbour
                    triplets.emplace_back(j, k, -1.0);
                    diagonal += 1.0;
                } else if (workValid.at<uchar>(ny, nx)) {
                    // A known, valid neighbour moves to the right-hand side as a fixed colour. An
                    // invalid one adds nothing to either side, so its colour cannot bleed into the
                    // fill.
                    const uchar* v = work.ptr<uchar>(ny) + static_cast<size_t>(nx) * channelsCount;
                    for (int c = 0; c < channelsCount; ++c) rhs[c][j] += v[c];
                    diagonal += 1.0;
                }
            }
            // This weak pull towards fillValue decides the colour of a region that touches no
            // valid pixel: it comes out as fillValue.
            for (int c = 0; c < channelsCount; ++c) rhs[c][j] += epsilon * fillValue[c];
            // With known neighbours 10, 20 and 30 and the fourth outside the image, the row reads
            // (3 + epsilon) * x = 60 + epsilon * fill, so a tiny epsilon gives about 20.
            triplets.emplace_back(j, j, diagonal);
        }
    Eigen::SparseMatrix<double> A(count, count);
    // Repeated entries are summed. On a wrapped axis two texels long, both sides reach the same
    // neighbour, which gives -2 against the 2 added to the diagonal.
    A.setFromTriplets(triplets.begin(), triplets.end());
    Solver solver;
    solver.compute(A);
    VK_CV_ASSERT_TEXT(solver.info() == Eigen::Success, "solver.info() == Eigen::Success", "inpainting2D");

    std::vector<cv::Mat> updatedPixels(channelsCount);
    parallelFor(cv::Range(0, channelsCount), PoissonSolverLoop(solver, rhs, updatedPixels));

    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int j = index.at<int>(y, x);
            if (j < 0) continue;
            uchar* v = work.ptr<uchar>(y) + static_cast<size_t>(x) * channelsCount;
            // The cast rounds and clamps to 0..255.
            for (int c = 0; c < channelsCount; ++c) v[c] = cv::saturate_cast<uchar>(updatedPixels[c].at<double>(j));
        }
    cv::Mat full;
    cv::resize(work, full, image.size(), 0, 0, cv::INTER_LINEAR);
    // The full-size mask is used here, so unmasked pixels keep their exact values and do not pass
    // through the two resizes.
    full.copyTo(image, mask);
}

}  // namespace velkora
