/*
 * Checks the finite element system from its integrals up to a solved function. Stencils,
 * constraints and matrix rows are compared with direct pairwise integration, and prolonged
 * coefficients and gradients with point evaluation or the one-dimensional basis. Most tests share
 * the SampledSphere fixture, which supplies the tree, the samples and the normal field. The last
 * test runs the whole chain: constraints, point terms, solve and evaluation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sampled_sphere.h"
#include "velkora/poisson/fem_system.h"
#include "velkora/poisson/multigrid_solver.h"
#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
namespace {

using testing::SampledSphere;

TEST(PoissonIntegrators, InteriorStencilEqualsPairwiseIntegration) {
    for (int L : {3, 5, 8}) {
        SystemIntegrator system;
        system.setDepth(L);
        const CCStencil stencil = computeSameDepthStencil(system);
        // These offsets keep a function and its neighbours clear of the boundary. At depth 3 the
        // largest is 6, whose neighbour 7 spans 6 to 8 and is still a full hat; offset 1 would
        // bring in the half hat at 0.
        for (int o : {2, 3, (1 << L) - 2}) {
            for (int q = 0; q < 27; ++q) {
                // q counts neighbours with the last axis fastest, each digit shifted by -1: q = 5
                // has digits 0, 1, 2 and gives (o - 1, o, o + 1). q = 13 is the function itself,
                // so stencil[13] is the diagonal that scales the tolerances.
                const Offsets a = {o, o, o}, b = {o + q / 9 - 1, o + (q / 3) % 3 - 1, o + q % 3 - 1};
                EXPECT_NEAR(stencil[static_cast<size_t>(q)], system.integrateSameDepth(a, b), 1e-9 * std::fabs(stencil[13]))
                    << "L" << L << " o" << o << " q" << q;
            }
        }
        // The Laplacian kills constants: an interior row sums to zero.
        double sum = 0;
        for (double v : stencil) sum += v;
        EXPECT_NEAR(sum, 0.0, 1e-9 * stencil[13]);
    }
}

TEST(PoissonIntegrators, FarBoundaryFunctionsAreHalfHats) {
    SystemIntegrator system;
    system.setDepth(3);
    const int r = 8;
    // At the far corner every axis contributes a half hat.
    const double corner = system.integrateSameDepth({r, r, r}, {r, r, r});
    // The Laplacian has three terms, each a stiffness on one axis times the masses on the other
    // two. With mass 1/24 and stiffness 8 that is 3 * 8 / 576 = 1/24.
    const double mass = 1.0 / 3 / r, stiff = r;
    EXPECT_NEAR(corner, 3 * stiff * mass * mass, 1e-12);
    // Nothing couples across the far face.
    EXPECT_EQ(system.integrateSameDepth({r, r, r}, {r + 1, r, r}), 0.0);
}

TEST_F(SampledSphere, StencilConstraintsEqualPairwiseIntegration) {
    const int L = tree().maxDepth();
    const std::vector<float> fast = sameDepthNormalConstraints(tree(), sampled_->normalField, L);
    int interior = 0;
    for (int i = tree().depthBegin(L); i < tree().depthEnd(L); ++i) {
        const RegularTreeNode* n = tree().sortedNodes()[static_cast<size_t>(i)];
        if (!FEMTree::isValid(n, kSolutionFlag)) continue;
        const double direct = directNormalConstraint(tree(), sampled_->normalField, n);
        // The tolerance is relative for large constraints but never falls below 1e-5, so values
        // near zero are not held to an impossible precision.
        EXPECT_NEAR(fast[static_cast<size_t>(i)], direct, 1e-5 * std::max(1.0, std::fabs(direct))) << i;
        interior += isInteriorNode(tree(), n) ? 1 : 0;
    }
    // The comparison would also pass with boundary nodes alone; this makes sure that interior ones
    // were among them.
    EXPECT_GT(interior, 0);
}

TEST_F(SampledSphere, UnitCoefficientsAtDepthZeroEvaluateToOne) {
    std::vector<float> solution(static_cast<size_t>(tree().sortedCount()), 0.f);
    int count = 0;
    for (int i = tree().depthBegin(0); i < tree().depthEnd(0); ++i)
        if (FEMTree::isValid(tree().sortedNodes()[static_cast<size_t>(i)], kSolutionFlag)) {
            solution[static_cast<size_t>(i)] = 1.f;
            ++count;
        }
    // Two hats per axis at depth 0 make 2 * 2 * 2 = 8 functions, one per corner of the unit cube.
    // On each axis they sum to one, at x = 0.3 as 0.7 + 0.3, so unit coefficients give the
    // constant 1, faces included.
    EXPECT_EQ(count, 8);
    SolutionEvaluator eval(tree(), solution);
    for (const cv::Point3d& p : {cv::Point3d(0, 0, 0), cv::Point3d(1, 1, 1), cv::Point3d(0.3, 0.7, 0.1),
                                 cv::Point3d(1, 0, 0.5), cv::Point3d(0.999, 0.001, 0.5)})
        EXPECT_NEAR(eval.value(p), 1.0, 1e-6) << p.x << " " << p.y << " " << p.z;
}

TEST_F(SampledSphere, ProlongedCoefficientsMatchTheEvaluator) {
    // Random coefficients on every depth; the prolonged total at a node of the
    // finest depth must be the function's value at the node's corner.
    std::vector<float> solution(static_cast<size_t>(tree().sortedCount()), 0.f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (size_t i = 0; i < solution.size(); ++i)
        if (FEMTree::isValid(tree().sortedNodes()[i], kSolutionFlag)) solution[i] = u(rng);
    const int G = tree().maxDepth();
    std::vector<float> total(solution.size(), 0.f);
    // The order matters: prolonging into depth L reads the totals of depth L - 1, which must
    // already contain all coarser depths. Only then are the coefficients of L itself added.
    for (int L = 0; L <= G; ++L) {
        if (L > 0) prolongCoefficients(tree(), L, total);
        for (int i = tree().depthBegin(L); i < tree().depthEnd(L); ++i) total[static_cast<size_t>(i)] += solution[static_cast<size_t>(i)];
    }
    SolutionEvaluator eval(tree(), solution);
    int checked = 0;
    // Every seventh node is enough here; the count below keeps the sample from shrinking to a
    // handful.
    for (int i = tree().depthBegin(G); i < tree().depthEnd(G); i += 7) {
        const RegularTreeNode* n = tree().sortedNodes()[static_cast<size_t>(i)];
        if (!FEMTree::isValid(n, kSolutionFlag)) continue;
        int o[3];
        tree().localOffset(n, o);
        const double h = 1.0 / (1 << G);
        // At its own corner a finest hat is 1 and the other hats of that depth are 0, so the
        // accumulated coefficient is the function's value there.
        EXPECT_NEAR(total[static_cast<size_t>(i)], eval.value(cv::Point3d(o[0] * h, o[1] * h, o[2] * h)), 1e-4) << i;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST_F(SampledSphere, GradientsMatchTheOneDimensionalBasis) {
    std::vector<float> solution(static_cast<size_t>(tree().sortedCount()), 0.f);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (size_t i = 0; i < solution.size(); ++i)
        if (FEMTree::isValid(tree().sortedNodes()[i], kSolutionFlag)) solution[i] = u(rng);
    SolutionEvaluator eval(tree(), solution);
    std::uniform_real_distribution<double> at(0.0, 1.0);
    for (int t = 0; t < 200; ++t) {
        const cv::Point3d p(at(rng), at(rng), at(rng));
        // The same sum through the exact 1-D basis values and slopes.
        cv::Point3d ref(0, 0, 0);
        for (size_t i = 0; i < solution.size(); ++i) {
            const RegularTreeNode* n = tree().sortedNodes()[i];
            // Nodes without kSolutionFlag kept a zero coefficient, so this skips them before their
            // depth and offset are asked for.
            if (solution[i] == 0.f) continue;
            const int L = tree().localDepth(n);
            int o[3];
            tree().localOffset(n, o);
            const double vx = basisValue(L, o[0], p.x, 0), vy = basisValue(L, o[1], p.y, 0), vz = basisValue(L, o[2], p.z, 0);
            // A zero value is taken to mean that p is outside the support. At the very end of a
            // hat the value is zero while the slope need not be, but random points practically
            // never land there.
            if (vx == 0 || vy == 0 || vz == 0) continue;
            // Product rule: the slope on one axis times the plain values on the other two.
            ref.x += solution[i] * basisValue(L, o[0], p.x, 1) * vy * vz;
            ref.y += solution[i] * vx * basisValue(L, o[1], p.y, 1) * vz;
            ref.z += solution[i] * vx * vy * basisValue(L, o[2], p.z, 1);
        }
        const cv::Point3d g = eval.gradient(p);
        const double scale = 1.0 + std::sqrt(ref.dot(ref));
        EXPECT_NEAR(g.x, ref.x, 1e-4 * scale);
        EXPECT_NEAR(g.y, ref.y, 1e-4 * scale);
        EXPECT_NEAR(g.z, ref.z, 1e-4 * scale);
    }
}

TEST_F(SampledSphere, DualPointsCarryWeightedMeansAndDepthWeights) {
    const float w = 0.25f;
    const auto info = buildPointInterpolationInfo(tree(), sampled_->samples, 0.5f, w);
    // The unit cube holds the mean of all samples with their total weight.
    double total = 0;
    cv::Point3d sum(0, 0, 0);
    for (const auto& s : sampled_->samples) {
        total += s.weight;
        sum += cv::Point3d(s.positionSum.x, s.positionSum.y, s.positionSum.z);
    }
    // The space root has local depth 0, so its depth factor is 2^0 = 1 and its weight is the plain
    // sum over the samples.
    const int root = info.dualPointIndex(tree().spaceRoot());
    ASSERT_GE(root, 0);
    const DualPointInfo& r = info.dualPoint(root);
    EXPECT_NEAR(r.weight, total, 1e-3 * total);
    EXPECT_NEAR(r.meanPosition.x, sum.x / total, 1e-5);
    EXPECT_NEAR(r.meanPosition.z, sum.z / total, 1e-5);
    for (size_t i = 0; i < info.size(); ++i)
        EXPECT_NEAR(info.dualPoint(int(i)).weightedTarget, 0.5f * w * info.dualPoint(int(i)).weight,
                    1e-4f * info.dualPoint(int(i)).weight);
    // A deep node: 2^L times the weight of its samples.
    const PointSample& s = sampled_->samples.front();
    // The sample's own node may be inactive, so climb to the first active ancestor before asking
    // for its dual point.
    const RegularTreeNode* n = s.node;
    while (!FEMTree::isActive(n)) n = n->parent;
    const int k = info.dualPointIndex(n);
    ASSERT_GE(k, 0);
    double below = 0;
    for (const auto& t : sampled_->samples) {
        // Climbing from the sample's node either meets n, so the sample lies below it, or runs out
        // at null.
        const RegularTreeNode* m = t.node;
        while (m && m != n) m = m->parent;
        if (m) below += t.weight;
    }
    // ldexp multiplies by 2^L: samples of total weight 3 below a node of depth 4 would give 48.
    EXPECT_NEAR(info.dualPoint(k).weight, std::ldexp(below, tree().localDepth(n)), 1e-3);
    // No node, and the tree root as opposed to the space root, have no dual point and yield -1.
    EXPECT_EQ(info.dualPointIndex(nullptr), -1);
    EXPECT_EQ(info.dualPointIndex(tree().treeRoot()), -1);
}

TEST_F(SampledSphere, RowsStartWithTheDiagonalAndMatchIntegration) {
    const auto info = buildPointInterpolationInfo(tree(), sampled_->samples, 0.5f, 0.01f);
    const int L = tree().maxDepth();
    const SparseMatrix m = getSystemMatrix(tree(), L, &info);
    const int begin = tree().depthBegin(L);
    SystemIntegrator system;
    system.setDepth(L);
    // Built without point terms, since integrateSameDepth knows only the Laplacian part; entries
    // of m also contain the screening.
    const SparseMatrix pure = getSystemMatrix(tree(), L, nullptr);
    int interiorRows = 0;
    for (size_t r = 0; r < m.rows(); ++r) {
        // Rows and columns are numbered within the depth: row r belongs to sorted node begin + r.
        const RegularTreeNode* n = tree().sortedNodes()[static_cast<size_t>(begin) + r];
        if (!FEMTree::isValid(n, kSolutionFlag)) {
            // Nodes without a function keep an empty row, so the numbering has no gaps.
            EXPECT_EQ(m.rowSize(r), 0u);
            continue;
        }
        ASSERT_GT(m.rowSize(r), 0u);
        // The diagonal comes first in its row. The tolerances below rely on that when they scale
        // by entry 0.
        EXPECT_EQ(m.row(r)[0].column, int(r));
        if (!isInteriorNode(tree(), n)) continue;
        ++interiorRows;
        Offsets a;
        tree().localOffset(n, a.data());
        for (size_t k = 0; k < pure.rowSize(r); ++k) {
            const RegularTreeNode* e = tree().sortedNodes()[static_cast<size_t>(begin + pure.row(r)[k].column)];
            Offsets b;
            tree().localOffset(e, b.data());
            EXPECT_NEAR(pure.row(r)[k].value, system.integrateSameDepth(a, b), 1e-6 * pure.row(r)[0].value);
        }
    }
    EXPECT_GT(interiorRows, 0);
    // Symmetric within float rounding, screening included.
    for (size_t r = 0; r < m.rows(); ++r)
        for (size_t k = 0; k < m.rowSize(r); ++k) {
            const MatrixEntry& e = m.row(r)[k];
            const size_t c = static_cast<size_t>(e.column);
            float back = 0.f;
            bool found = false;
            // Only the place of the diagonal is fixed, so the mirrored entry has to be searched
            // for in row c.
            for (size_t j = 0; j < m.rowSize(c); ++j)
                if (m.row(c)[j].column == int(r)) {
                    back = m.row(c)[j].value;
                    found = true;
                }
            // Without this check a missing mirror entry would count as 0 and slip through wherever
            // e.value is small.
            ASSERT_TRUE(found);
            EXPECT_NEAR(back, e.value, 1e-5f * std::fabs(m.row(r)[0].value));
        }
}

TEST_F(SampledSphere, SystemDepthOutOfBoundsThrows) {
    // The nearest depths outside the valid range 0 to maxDepth(), one on each side.
    for (int L : {-1, tree().maxDepth() + 1}) {
        try {
            getSystemMatrix(tree(), L, nullptr);
            FAIL() << L;
        } catch (const PoissonError& e) {
            EXPECT_NE(std::string(e.what()).find("System depth out of bounds"), std::string::npos);
        }
    }
}

TEST_F(SampledSphere, SolvedFunctionIsHigherInside) {
    std::vector<float> constraints(static_cast<size_t>(tree().sortedCount()), 0.f);
    addNormalFieldConstraints(tree(), sampled_->normalField, constraints, tree().maxDepth());
    auto info = buildPointInterpolationInfo(tree(), sampled_->samples, 0.5f, 2.f * sampled_->pointWeightSum);
    // Adds to the same vector that already holds the normal field terms. The solver gets the same
    // info, because the matrix and the right-hand side must describe the same point terms.
    addPointInterpolationConstraints(tree(), constraints, tree().maxDepth(), info);
    const std::vector<float> x = solvePoissonSystem(tree(), constraints, tree().maxDepth(), MultigridSettings(), &info);
    // Inside the sphere the function is above its value outside.
    SolutionEvaluator eval(tree(), x);
    // Only the order of the two values is tested, the centre against a point near a corner of the
    // cube; that is enough to catch a flipped sign.
    EXPECT_GT(eval.value(cv::Point3d(0.5, 0.5, 0.5)), eval.value(cv::Point3d(0.03, 0.03, 0.03)));
    for (float v : x) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace velkora::poisson
