/*
 * Checks values and slopes of the solution at cell corners. The one-dimensional lookups of
 * NodeEvaluator are compared with hand-worked numbers first. Then a small tree with random
 * coefficients is evaluated at every leaf corner and compared with SolutionEvaluator, which works
 * at arbitrary points.
 */
#include <gtest/gtest.h>

#include <random>

#include "tiny_tree.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
namespace {

TEST(PoissonCornerEvaluator, ValuesAndMeanSlopesAtCorners) {
    NodeEvaluator ev;
    // The cases use depth 2 and, for child corners, depth 3.
    ev.set(3);
    struct Case {
        const char* name;
        bool child;
        int L, f, c, d;
        // The hat f = 1 peaks at x = 1/4 with slopes 4 and -4. A slope at a corner is the mean of
        // both sides: (0 + 4) / 2 = 2 at corner 0, (4 - 4) / 2 = 0 at the peak. Child corners
        // count in eighths, so child corner 1 lies halfway up, where both sides have slope 4.
        double expected;
    } cases[] = {
        {"interior function at its corner", false, 2, 1, 1, 0, 1.0},
        {"interior function beside its corner", false, 2, 1, 2, 0, 0.0},
        {"interior slope rising", false, 2, 1, 0, 1, 2.0},
        {"interior slope at the top", false, 2, 1, 1, 1, 0.0},
        {"interior slope falling", false, 2, 1, 2, 1, -2.0},
        {"boundary half hat at the domain corner", false, 2, 0, 0, 1, -2.0},
        {"boundary half hat beside it", false, 2, 0, 1, 1, -2.0},
        {"far boundary half hat", false, 2, 4, 4, 1, 2.0},
        {"outside the corner range", false, 2, 0, -1, 1, 0.0},
        {"child corner halfway up", true, 2, 1, 1, 0, 0.5},
        {"child corner at the top", true, 2, 1, 2, 0, 1.0},
        {"child slope at the outer corner", true, 2, 1, 0, 1, 2.0},
        {"child slope halfway up", true, 2, 1, 1, 1, 4.0},
        {"child slope halfway down", true, 2, 1, 3, 1, -4.0},
    };
    for (const Case& c : cases) {
        const double v = c.child ? ev.childCorner(c.L, c.f, c.c, c.d) : ev.corner(c.L, c.f, c.c, c.d);
        EXPECT_DOUBLE_EQ(v, c.expected) << c.name;
    }
}

// On a tree with no depth below the leaves' next one, the corner rule gives
// the function's value, and its slope along an axis is the mean of the two
// one-sided slopes (half of the inner one on the boundary): the central
// difference of the piecewise linear function.
TEST(PoissonCornerEvaluator, MatchesThePointEvaluatorAtLeafCorners) {
    auto tree = testing::tinyTree(1, 2);
    std::vector<float> solution(size_t(tree->sortedCount()), 0.f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    for (RegularTreeNode* n : tree->sortedNodes())
        if (FEMTree::isValid(n, kSolutionFlag)) solution[size_t(n->nodeData.nodeIndex)] = u(rng);
    const int M = tree->maxDepth();
    ASSERT_EQ(M, 2);
    std::vector<float> coarse(size_t(tree->depthEnd(M - 1)), 0.f);
    for (int L = 0; L < M; ++L)
        for (int i = tree->depthBegin(L); i < tree->depthEnd(L); ++i) coarse[size_t(i)] = solution[size_t(i)];
    // Goes from coarse to fine, so that each depth passes on a sum that already includes the
    // depths above it. Afterwards depth M - 1 holds the total of all depths but the finest.
    for (int k = 1; k < M; ++k) prolongCoefficients(*tree, k, coarse);
    NodeEvaluator ev;
    ev.set(M);
    NeighborKey<1, 2> key(*tree, M + tree->depthOffset(), nullptr, true);
    NeighborKey<0, 1> support(*tree, M + tree->depthOffset(), nullptr, true);
    SolutionEvaluator reference(*tree, solution);
    int leaves = 0;
    for (RegularTreeNode* n : tree->sortedNodes()) {
        // A node with children still counts as a leaf if it carries kGhostFlag.
        if (!FEMTree::isValid(n, kSpaceFlag) || (n->children && !(n->nodeData.flags & kGhostFlag))) continue;
        ++leaves;
        const int L = tree->localDepth(n);
        int o[3];
        tree->localOffset(n, o);
        // The step h is a quarter of the finest cell, so p + h and p - h stay within the linear
        // pieces that meet at the corner.
        const double w = 1.0 / (1 << L), h = 0.25 / (1 << M);
        for (int q = 0; q < 8; ++q) {
            // Bits 0, 1 and 2 of q choose the upper side in x, y and z: q = 5 is the corner (1, 0,
            // 1).
            const cv::Point3d p((o[0] + (q & 1)) * w, (o[1] + ((q >> 1) & 1)) * w, (o[2] + ((q >> 2) & 1)) * w);
            const auto vg = getCornerValueAndGradient(*tree, key, n, q, solution, coarse, ev, M);
            EXPECT_NEAR(vg[0], reference.value(p), 1e-5) << "leaf " << n->nodeData.nodeIndex << " corner " << q;
            // Exact equality is meant: the value-only route has to agree to the last bit with the
            // one that also returns slopes.
            EXPECT_EQ(getCornerValue(*tree, support, n, q, solution, coarse, ev, M), vg[0]);
            const cv::Point3d step[3] = {{h, 0, 0}, {0, h, 0}, {0, 0, h}};
            for (int a = 0; a < 3; ++a) {
                const double central = (reference.value(p + step[a]) - reference.value(p - step[a])) / (2 * h);
                EXPECT_NEAR(vg[size_t(a + 1)], central, 1e-3) << "leaf " << n->nodeData.nodeIndex << " corner " << q << " axis " << a;
            }
        }
    }
    // One of the eight cells of depth 1 is split into eight: 7 + 8 = 15 leaves.
    EXPECT_EQ(leaves, 7 + 8);
}

}  // namespace
}  // namespace velkora::poisson
