#include "velkora/morph/hair_maps.h"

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
    const int W = hairMultipliers.cols, H = hairMultipliers.rows;
    const Eigen::Index n = static_cast<Eigen::Index>(W) * H;
    std::vector<Eigen::Triplet<float>> triplets;
    Eigen::VectorXf b(n);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Eigen::Index g = static_cast<Eigen::Index>(y) * W + x;
            float diagonal = 0.001f;
            forNeighbors(x, y, W, H, [&](int nx, int ny) {
                const Eigen::Index j = static_cast<Eigen::Index>(ny) * W + nx;
                if (j == g) return;
                triplets.emplace_back(g, j, -1.f);
                diagonal += 1.f;
            });
            triplets.emplace_back(g, g, diagonal);
            b[g] = 0.001f * std::min(1.f - hairMultipliers.at<float>(y, x), 0.f);
        }
    SparseMatrixF A(n, n);
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::VectorXf x = solveChecked(A, b);
    for (int y = 0; y < H; ++y)
        for (int c = 0; c < W; ++c) hairMultipliers.at<float>(y, c) += x[static_cast<Eigen::Index>(y) * W + c];
}

}  // namespace velkora
