/*
 * Checks the base-depth solve, the block relaxation and the conjugate gradient solver against
 * measured residuals, plain reference sweeps and small matrices. The sphere tests share one tree,
 * built once for the suite, while the right side and the screening are rebuilt before each test.
 * Solutions and constraints have a slot for each sorted node of the whole tree, but matrices and
 * row lists count from the first node of one depth, so depthBegin is added when going from one to
 * the other. The conjugate gradient test needs no tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "matrix_rows.h"
#include "sampled_sphere.h"
#include "velkora/core/check.h"
#include "velkora/poisson/fem_system.h"
#include "velkora/poisson/multigrid_solver.h"

namespace velkora::poisson {
namespace {

using testing::fromRows;

class SolverSphere : public testing::SampledSphere {
protected:
    // Constraints and screening as the reconstruction makes them.
    void SetUp() override {
        // One slot per sorted node, so a node's sorted index also addresses its constraint.
        constraints.assign(static_cast<size_t>(tree().sortedCount()), 0.f);
        addNormalFieldConstraints(tree(), sampled_->normalField, constraints, tree().maxDepth());
        info = std::make_unique<ApproximatePointInterpolationInfo>(
            buildPointInterpolationInfo(tree(), sampled_->samples, 0.5f, 2.f * sampled_->pointWeightSum));
        // Dereferences info, so it must follow the line that builds it.
        addPointInterpolationConstraints(tree(), constraints, tree().maxDepth(), *info);
    }

    // Counts the nodes of a depth that carry the solution flag. The iteration caps in the base
    // test are measured in these, not in the depth's slots.
    static int validNodes(int depth) {
        int n = 0;
        for (int i = tree().depthBegin(depth); i < tree().depthEnd(depth); ++i)
            n += FEMTree::isValid(tree().sortedNodes()[static_cast<size_t>(i)], kSolutionFlag) ? 1 : 0;
        return n;
    }

    // |b - M x|^2 over the depth's slots.
    double squaredResidual(int depth, const std::vector<float>& solution) const {
        // The same info goes into the solver calls, so the residual belongs to the system they
        // solve.
        const SparseMatrix m = getSystemMatrix(tree(), depth, info.get());
        const size_t begin = static_cast<size_t>(tree().depthBegin(depth));
        std::vector<float> mx(m.rows());
        m.multiply(solution.data() + begin, mx.data());
        double sum = 0;
        for (size_t r = 0; r < m.rows(); ++r) sum += std::pow(double(constraints[begin + r]) - mx[r], 2);
        return sum;
    }

    std::vector<float> constraints;
    std::unique_ptr<ApproximatePointInterpolationInfo> info;
};

TEST_F(SolverSphere, BaseSolveRunsAtMostOneIterationPerNonEmptyRow) {
    const int rows = validNodes(0);
    ASSERT_GT(rows, 0);
    // Accuracy 0 is never met, so every V-cycle runs up to its cap.
    for (int vCycles : {1, 2}) {
        std::vector<float> solution(constraints.size(), 0.f);
        // Two V-cycles must report twice the row count, so the cap applies per cycle and the
        // counts add up.
        EXPECT_EQ(solveBaseDepth(tree(), 0, solution, constraints, vCycles, 0.0, info.get()), vCycles * rows);
    }
    std::vector<float> solution(constraints.size(), 0.f);
    // The solution is still zero here, so this is |b|^2.
    const double start = squaredResidual(0, solution);
    // The solver may stop at once when the squared residual is below the squared accuracy, 0.001^2
    // = 1e-6. A start above that makes the iteration count below meaningful.
    ASSERT_GT(start, 1e-6);
    const int iterations = solveBaseDepth(tree(), 0, solution, constraints, 1, 1e-3, info.get());
    EXPECT_GT(iterations, 0);
    EXPECT_LE(iterations, rows);
    // Accuracy 1e-3 bounds the residual's length, so its square must fall by 1e-6; the extra 1%
    // allows for float rounding.
    EXPECT_LE(squaredResidual(0, solution), 1.01e-6 * start);
}

TEST_F(SolverSphere, ZeroRightSideLeavesTheBaseAtZero) {
    const std::vector<float> zero(constraints.size(), 0.f);
    std::vector<float> solution = zero;
    EXPECT_EQ(solveBaseDepth(tree(), 0, solution, zero, 1, 1e-3, info.get()), 0);
    EXPECT_EQ(solution, zero);
}

// The relaxation as its definition says: `sweeps` plain Gauss-Seidel sweeps
// over the whole depth, each walking blocks of z slices from the last to the
// first and, inside a block, the 8 colour classes in order.
std::vector<float> referenceRelaxation(FEMTree& tree, int L, const std::vector<float>& constraints, int sweeps,
                                       int blockSlices) {
    SystemIntegrator system;
    system.setDepth(L);
    const int begin = tree.depthBegin(L), end = tree.depthEnd(L);
    const std::vector<float> zero(constraints.size(), 0.f);
    SystemRows rows;
    // Depth 0 has no coarser depth, hence the null pointer there.
    buildSystemRows(tree, system, computeSameDepthStencil(system), begin, end, L > 0 ? &zero : nullptr, nullptr,
                    rows);
    // Rounds the block count up: depth 4 has 17 slices, which at 2 slices a block make 9 blocks,
    // the last holding one slice.
    const int slices = (1 << L) + 1, blocks = (slices + blockSlices - 1) / blockSlices;
    std::vector<std::vector<std::vector<int>>> colours(static_cast<size_t>(blocks),
                                                       std::vector<std::vector<int>>(8));
    std::vector<float> rhs(static_cast<size_t>(end - begin));
    for (int i = begin; i < end; ++i) {
        const size_t r = static_cast<size_t>(i - begin);
        rhs[r] = constraints[static_cast<size_t>(i)] - rows.coarserTerm[r];
        const RegularTreeNode* n = tree.sortedNodes()[static_cast<size_t>(i)];
        // Nodes without the solution flag enter no colour list, so their x stays 0.
        if (!FEMTree::isValid(n, kSolutionFlag)) continue;
        int o[3];
        tree.localOffset(n, o);
        EXPECT_TRUE(o[2] >= 0 && o[2] < slices) << o[2];
        // The colour packs the parities of x, y and z: offset (1, 2, 3) gives 1 | 0 | 4 = 5. Two
        // different nodes of one colour are therefore at least 2 apart on some axis.
        const int colour = (o[0] & 1) | ((o[1] & 1) << 1) | ((o[2] & 1) << 2);
        colours[static_cast<size_t>(o[2] / blockSlices)][static_cast<size_t>(colour)].push_back(int(r));
    }
    // Covers the whole tree although the sweeps get just this depth's part. The caller compares
    // every slot, so a relaxation that wrote into another depth would show up.
    std::vector<float> x(constraints.size(), 0.f);
    for (int s = 0; s < sweeps; ++s)
        for (int b = blocks - 1; b >= 0; --b)
            rows.matrix.gaussSeidelSweep(colours[static_cast<size_t>(b)], rows.reciprocalDiagonal.data(), rhs.data(),
                                         x.data() + begin, true, true);
    return x;
}

TEST_F(SolverSphere, BlockRelaxationEqualsWholeDepthSweeps) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> rhs(constraints.size());
    for (float& v : rhs) v = u(rng);
    const std::vector<float> zero(constraints.size(), 0.f);
    // The last case asks for 0 sweeps, which must return 0 and leave the solution at zero.
    struct Case {
        int depth, sweeps, blockSlices;
    } cases[] = {
        {1, 8, 1},  // fewer blocks than sweeps
        {3, 8, 1},
        {5, 8, 1},  // wide enough for the blocks of one time to run in parallel
        {tree().maxDepth(), 8, 1},
        {4, 3, 2},
        {2, 1, 1},
        {3, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<float> solution = zero;
        EXPECT_EQ(relaxDepthGaussSeidel(tree(), c.depth, solution, zero, rhs, c.sweeps, c.blockSlices, nullptr),
                  c.sweeps);
        const std::vector<float> expected = referenceRelaxation(tree(), c.depth, rhs, c.sweeps, c.blockSlices);
        // Values must match exactly, without a tolerance, so the blocks may be reordered just
        // where no row sees a different neighbour value. Counting the mismatches keeps a failure
        // message to one number.
        size_t differing = 0;
        for (size_t i = 0; i < solution.size(); ++i) differing += solution[i] != expected[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "depth " << c.depth << ", " << c.sweeps << " sweeps of " << c.blockSlices
                                 << "-slice blocks";
    }
}

TEST(PoissonConjugateGradient, StopsAtTheCapTheAccuracyOrWithoutDescent) {
    // The matrix is (4 1 0; 1 3 1; 0 1 2), symmetric with a dominant diagonal and so positive
    // definite. It maps (1, 1, 1) to (5, 5, 3), the first case. Two of its rows list their columns
    // out of order.
    const SparseMatrix spd = fromRows({{{0, 4.f}, {1, 1.f}}, {{1, 3.f}, {0, 1.f}, {2, 1.f}}, {{2, 2.f}, {1, 1.f}}});
    // With no entries M x is 0, so the residual stays 1 and no step along it lowers the error; x
    // has to keep its 2.
    const SparseMatrix emptyRow = fromRows({{}});
    struct Case {
        const char* what;
        // A reference, so both matrices must outlive the cases.
        const SparseMatrix& m;
        std::vector<float> b, x;
        int cap;
        double accuracy;
        int iterations;  // -1: at most the row count, and solved to the accuracy
        // Empty means that x is not compared.
        std::vector<float> expectedX;
    } cases[] = {
        {"already solved", spd, {5.f, 5.f, 3.f}, {1.f, 1.f, 1.f}, 10, 1e-3, 0, {1.f, 1.f, 1.f}},
        // The start test is absolute: 1e-8 is below 0.001^2.
        {"residual below the accuracy", spd, {1e-4f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 10, 1e-3, 0, {0.f, 0.f, 0.f}},
        {"iteration cap", spd, {1.f, 2.f, 3.f}, {0.f, 0.f, 0.f}, 1, 1e-6, 1, {}},
        {"solved", spd, {1.f, 2.f, 3.f}, {0.f, 0.f, 0.f}, 10, 1e-3, -1, {}},
        {"no descent", emptyRow, {1.f}, {2.f}, 10, 1e-3, 0, {2.f}},
    };
    for (const Case& c : cases) {
        std::vector<float> x = c.x;
        const int iterations = solveConjugateGradient(c.m, c.b, c.cap, x, c.accuracy);
        if (c.iterations >= 0) {
            EXPECT_EQ(iterations, c.iterations) << c.what;
        } else {
            // In exact arithmetic conjugate gradients end after at most as many steps as there are
            // rows, here 3.
            EXPECT_LE(iterations, 3) << c.what;
            std::vector<float> mx(x.size());
            c.m.multiply(x.data(), mx.data());
            double r2 = 0, b2 = 0;
            for (size_t i = 0; i < x.size(); ++i) r2 += std::pow(double(c.b[i]) - mx[i], 2), b2 += c.b[i] * c.b[i];
            // The end test is relative to |b|^2 = 1 + 4 + 9 = 14, unlike the absolute start test.
            EXPECT_LE(r2, 1.01 * c.accuracy * c.accuracy * b2) << c.what;
        }
        if (!c.expectedX.empty()) {
            EXPECT_EQ(x, c.expectedX) << c.what;
        }
    }
    std::vector<float> shortX(2, 0.f);
    // Two unknowns for three rows must fail the check.
    EXPECT_THROW(solveConjugateGradient(spd, {1.f, 2.f, 3.f}, 10, shortX, 1e-3), CheckFailure);
}

}  // namespace
}  // namespace velkora::poisson
