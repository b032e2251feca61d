#include "velkora/core/supernodal_cholesky.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>

namespace velkora {
namespace {

// A membrane on an n x n grid with `extra` on the diagonal.
Eigen::SparseMatrix<double> membrane(int n, double extra) {
    std::vector<Eigen::Triplet<double>> t;
    auto at = [n](int x, int y) { return y * n + x; };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            double diagonal = extra;
            for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const int u = x + dx, v = y + dy;
                if (u < 0 || v < 0 || u >= n || v >= n) continue;
                t.emplace_back(at(x, y), at(u, v), -1.0);
                diagonal += 1.0;
            }
            t.emplace_back(at(x, y), at(x, y), diagonal);
        }
    Eigen::SparseMatrix<double> A(n * n, n * n);
    A.setFromTriplets(t.begin(), t.end());
    return A;
}

TEST(Core_SupernodalCholesky, SolvesAsADenseFactorisationAndRefusesAnIndefiniteMatrix) {
    const Eigen::SparseMatrix<double> A = membrane(12, 0.01);
    const Eigen::MatrixXd rhs = Eigen::MatrixXd::Random(A.rows(), 3);
    SupernodalCholesky solver;
    solver.compute(A);
    ASSERT_EQ(solver.info(), Eigen::Success);
    const Eigen::MatrixXd expected = Eigen::MatrixXd(A).llt().solve(rhs);
    EXPECT_LT((solver.solve(rhs) - expected).cwiseAbs().maxCoeff(), 1e-9);

    SupernodalCholesky indefinite;
    indefinite.compute(membrane(12, -1.0));
    EXPECT_EQ(indefinite.info(), Eigen::NumericalIssue);
}

// The run factorises on several threads at once (the body's field, the blending, the
// fitting): each thread must get its own OpenMP setting back, whichever leaves first,
// or its later OpenMP loops would run serially.
TEST(Core_SupernodalCholesky, FactorisationsOnTwoThreadsGiveEachItsOpenMpSettingBack) {
    const Eigen::SparseMatrix<double> A = membrane(60, 0.01);
    std::vector<int> before(2), after(2);
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            before[k] = omp_get_max_active_levels();
            for (int round = 0; round < 40; ++round) {
                SupernodalCholesky solver;
                solver.compute(A);
                if (solver.info() != Eigen::Success) return;
            }
            after[k] = omp_get_max_active_levels();
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(after, before);
    EXPECT_GT(before[0], 0);
}

}  // namespace
}  // namespace velkora
