#include "velkora/morph/hair_maps.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include "velkora/core/check.h"

namespace velkora {
namespace {

using SparseMatrixF = Eigen::SparseMatrix<float>;

Eigen::VectorXf solveChecked(const SparseMatrixF& A, const Eigen::VectorXf& b) {
    Eigen::SimplicialLDLT<SparseMatrixF> solver;
    solver.compute(A);
    VK_CHECK(solver.info() == Eigen::Success);
    Eigen::VectorXf x = solver.solve(b);
    VK_CHECK(solver.info() == Eigen::Success);
    return x;
}

// Left, right (columns wrapped), up, down (rows outside skipped).
template <typename Fn> void forNeighbors(int x, int y, int W, int H, Fn fn) {
    fn(x == 0 ? W - 1 : x - 1, y);
    fn(x == W - 1 ? 0 : x + 1, y);
    if (y > 0) fn(x, y - 1);
    if (y + 1 < H) fn(x, y + 1);
}

// Solves (pull + n_g) x_g - (sum of the neighbours of g) = b_g on the whole map, with the
// neighbours of forNeighbors. Along a row the operator is circulant (columns wrap), so the
// Fourier transform of the rows leaves one tridiagonal system in y per frequency: an exact
// direct solve in O(n log n), where factorising the grid's sparse matrix took seconds.
cv::Mat solveWrappedMembrane(const cv::Mat& b, double pull) {
    const int W = b.cols, H = b.rows;
    cv::Mat d;  // per row: Re 0, Re 1, Im 1, Re 2, Im 2, ... of the row's transform
    cv::dft(b, d, cv::DFT_ROWS);
    std::vector<double> eigenvalue(static_cast<size_t>(W));  // of the wrapped row Laplacian
    for (int j = 0; j < W; ++j) eigenvalue[j] = 2.0 - 2.0 * std::cos(2.0 * CV_PI * double((j + 1) / 2) / W);
    // Thomas elimination with -1 off the diagonal; strictly diagonally dominant, so stable.
    cv::Mat upper(H, W, CV_64FC1);
    for (int y = 0; y < H; ++y) {
        double* u = upper.ptr<double>(y);
        double* r = d.ptr<double>(y);
        const double* uAbove = y > 0 ? upper.ptr<double>(y - 1) : nullptr;
        const double* rAbove = y > 0 ? d.ptr<double>(y - 1) : nullptr;
        const double rows = double(y > 0) + double(y + 1 < H);
        for (int j = 0; j < W; ++j) {
            const double pivot = pull + rows + eigenvalue[j] + (uAbove ? uAbove[j] : 0.0);
            u[j] = -1.0 / pivot;
            r[j] = (r[j] + (rAbove ? rAbove[j] : 0.0)) / pivot;
        }
    }
    for (int y = H - 2; y >= 0; --y) {
        double* r = d.ptr<double>(y);
        const double* u = upper.ptr<double>(y);
        const double* rBelow = d.ptr<double>(y + 1);
        for (int j = 0; j < W; ++j) r[j] -= u[j] * rBelow[j];
    }
    cv::Mat x;
    cv::dft(d, x, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    return x;
}

}  // namespace

void computeBaldMap(const cv::Mat& baldMap, cv::Mat& hairMap, const cv::Mat& hairMask) {
    const cv::Size size = hairMask.size();
    VK_CHECK(baldMap.size() == size);
    VK_CHECK(hairMap.size() == size);
    VK_CHECK_EQ(baldMap.type(), CV_32FC1);
    VK_CHECK_EQ(hairMap.type(), CV_32FC1);
    VK_CHECK_EQ(hairMask.type(), CV_32FC1);
    const int W = size.width, H = size.height;
    cv::Mat R(size, CV_32FC1);
    std::vector<int> index(static_cast<size_t>(W) * H, -1);
    std::vector<int> freeTexels;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float mask = hairMask.at<float>(y, x);
            const float m = std::min(1.f, std::max(0.f, mask));
            const float a = baldMap.at<float>(y, x) + 0.001f * m;
            if (a <= hairMap.at<float>(y, x) && mask >= 1.f) {
                index[static_cast<size_t>(y) * W + x] = static_cast<int>(freeTexels.size());
                freeTexels.push_back(y * W + x);
            } else {
                R.at<float>(y, x) = a;
            }
        }
    if (!freeTexels.empty()) {
        const Eigen::Index n = static_cast<Eigen::Index>(freeTexels.size());
        std::vector<Eigen::Triplet<float>> triplets;
        Eigen::VectorXf b = Eigen::VectorXf::Zero(n);
        for (Eigen::Index k = 0; k < n; ++k) {
            const int x = freeTexels[k] % W, y = freeTexels[k] / W;
            float diagonal = 0.001f;
            forNeighbors(x, y, W, H, [&](int nx, int ny) {
                const int j = index[static_cast<size_t>(ny) * W + nx];
                if (j == k) return;  // a one-column map is its own neighbour
                if (j >= 0)
                    triplets.emplace_back(k, j, -1.f);
                else
                    b[k] += R.at<float>(ny, nx) - hairMap.at<float>(ny, nx);
                diagonal += 1.f;
            });
            triplets.emplace_back(k, k, diagonal);
        }
        SparseMatrixF A(n, n);
        A.setFromTriplets(triplets.begin(), triplets.end());
        const Eigen::VectorXf d = solveChecked(A, b);
        for (Eigen::Index k = 0; k < n; ++k) {
            const int x = freeTexels[k] % W, y = freeTexels[k] / W;
            R.at<float>(y, x) = hairMap.at<float>(y, x) + d[k];
        }
    }
    hairMap = R;
}

void smoothHairMultipliers(cv::Mat& hairMultipliers) {
    if (hairMultipliers.empty()) return;
    VK_CHECK_EQ(hairMultipliers.type(), CV_32FC1);
    cv::Mat b(hairMultipliers.size(), CV_64FC1);
    for (int y = 0; y < b.rows; ++y)
        for (int x = 0; x < b.cols; ++x)
            b.at<double>(y, x) = 0.001 * std::min(1.0 - double(hairMultipliers.at<float>(y, x)), 0.0);
    const cv::Mat correction = solveWrappedMembrane(b, 0.001);
    for (int y = 0; y < b.rows; ++y)
        for (int x = 0; x < b.cols; ++x) hairMultipliers.at<float>(y, x) += float(correction.at<double>(y, x));
}

}  // namespace velkora
