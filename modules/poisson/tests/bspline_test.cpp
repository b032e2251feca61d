/*
 * Checks the one-dimensional basis functions that the solver's integrals are built from. Integrals
 * of products and point values are compared with numbers worked out by hand, refined cell arrays
 * with their coarse originals, and the precomputed dot tables with direct integration.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velkora/poisson/bspline.h"

namespace velkora::poisson {
namespace {

struct DotCase {
    const char* name;
    int d1, d2, S1, S2, L1, o1, L2, o2;
    double expected;
};

TEST(PoissonBSpline, BasisDotValues) {
    // Cells are 1/8 wide and hats have slopes of 8 and -8, so a stiffness diagonal is 2 cells * 64
    // / 8 = 16 = 2 * r. A boundary hat keeps one cell and gives r.
    const double r = 8;  // depth 3
    // In the coarse-fine case both hats peak at 0.5. The coarse one equals the fine one plus half
    // of each fine neighbour, which gives (2/3 + 2 * 0.5 / 6) / 8.
    const DotCase cases[] = {
        {"stiffness self", 1, 1, 5, 5, 3, 3, 3, 3, 2 * r},
        {"stiffness neighbour", 1, 1, 5, 5, 3, 3, 3, 4, -r},
        {"mass self", 0, 0, 5, 5, 3, 3, 3, 3, 2.0 / 3 / r},
        {"mass neighbour", 0, 0, 5, 5, 3, 3, 3, 2, 1.0 / 6 / r},
        {"boundary stiffness", 1, 1, 5, 5, 3, 0, 3, 0, r},
        {"far boundary mass", 0, 0, 5, 5, 3, 8, 3, 8, 1.0 / 3 / r},
        {"divergence o-2", 1, 0, 5, 7, 3, 4, 3, 2, 1.0 / 6},
        {"divergence o-1", 1, 0, 5, 7, 3, 4, 3, 3, 0.5},
        {"divergence o", 1, 0, 5, 7, 3, 4, 3, 4, -0.5},
        {"divergence o+1", 1, 0, 5, 7, 3, 4, 3, 5, -1.0 / 6},
        {"divergence other depth", 1, 0, 5, 7, 6, 20, 6, 19, 0.5},
        {"touching supports", 0, 0, 5, 5, 3, 2, 3, 4, 0.0},
        {"coarse-fine mass self", 0, 0, 5, 5, 2, 2, 3, 4, (2.0 / 3 + 2 * 0.5 / 6) / r},
    };
    for (const DotCase& c : cases)
        EXPECT_NEAR(basisDot(c.d1, c.d2, c.S1, c.S2, c.L1, c.o1, c.L2, c.o2), c.expected, 1e-12) << c.name;
}

TEST(PoissonBSpline, UpSamplingIsExact) {
    const BSplineCellArray coarse = buildCellArray(1, 4, 2, BoundaryType::Neumann);
    const BSplineCellArray fine = coarse.upSample().upSample();
    EXPECT_EQ(fine.denominator, 4);
    EXPECT_EQ(fine.resolution(), 16);
    for (int i = 0; i <= 16; ++i) EXPECT_NEAR(fine.value(i / 16.0), coarse.value(i / 16.0), 1e-12) << i;
    const BSplineCellArray q = buildCellArray(2, 4, 1, BoundaryType::Dirichlet);
    const BSplineCellArray q2 = q.upSample();
    // The refined cells are 1/8 wide, so steps of 1/40 also test the curve inside each cell, not
    // just at its ends.
    for (int i = 0; i <= 40; ++i) EXPECT_NEAR(q2.value(i / 40.0), q.value(i / 40.0), 1e-12) << i;
}

// With the quadratic B-spline weights, the middle gives (-1 + 6 - 1) / 8 = 0.5 and each end gives
// (-1 + 1) / 2 = 0.
TEST(PoissonBSpline, DirichletQuadraticAtDepthZeroVanishesAtTheEnds) {
    const BSplineCellArray a = buildCellArray(2, 1, 0, BoundaryType::Dirichlet);
    EXPECT_EQ(a.cells[0][0], -1);
    EXPECT_EQ(a.cells[0][1], 1);
    EXPECT_EQ(a.cells[0][2], -1);
    EXPECT_NEAR(a.value(0.5), 0.5, 1e-12);
    EXPECT_NEAR(a.value(0.0), 0.0, 1e-12);
    EXPECT_NEAR(a.value(1.0), 0.0, 1e-12);
}

TEST(PoissonBSpline, PointValuesAtTheInterval) {
    EXPECT_DOUBLE_EQ(basisValue(2, 4, 1.0, 0), 1.0);  // x = 1 lies in the last cell
    EXPECT_DOUBLE_EQ(basisValue(2, 4, 1.0 + 1e-9, 0), 0.0);
    EXPECT_DOUBLE_EQ(basisValue(2, 0, -1e-9, 0), 0.0);
    EXPECT_DOUBLE_EQ(basisValue(2, 2, 0.5, 0), 1.0);
    // The hat peaks at 0.5 and is 1/4 wide on each side, so its slope is 4 before the peak and -4
    // after it.
    EXPECT_DOUBLE_EQ(basisValue(2, 2, 0.4, 1), 4.0);
    EXPECT_DOUBLE_EQ(basisValue(2, 2, 0.6, 1), -4.0);
    for (double x : {0.0, 0.1, 0.37, 0.5, 0.99, 1.0})
        for (int o = 0; o <= 4; ++o) EXPECT_NEAR(basisValue(2, o, x, 0), hatValue(2, o, x), 1e-12);
}

TEST(PoissonBSpline, DotTablesMatchDirectIntegration) {
    struct TableCase {
        int S1, S2, d1, d2;
        bool child;
    } cases[] = {{5, 5, 1, 1, false}, {5, 5, 0, 0, true}, {5, 7, 1, 0, false}, {5, 7, 0, 0, true}, {7, 5, 0, 1, true}};
    for (const TableCase& c : cases)
        for (int L : {0, 1, 3, 5}) {
            DotTable t;
            t.set(c.S1, c.S2, L, c.child, c.d1, c.d2);
            // A child table pairs depth L with functions one depth finer, so its second index runs
            // over the larger count of depth L + 1.
            const int L2 = c.child ? L + 1 : L;
            for (int o1 = 0; o1 < functionCount(c.S1, L); ++o1)
                for (int o2 = 0; o2 < functionCount(c.S2, L2); ++o2)
                    ASSERT_NEAR(t(o1, o2), basisDot(c.d1, c.d2, c.S1, c.S2, L, o1, L2, o2), 1e-9)
                        << c.S1 << "x" << c.S2 << " L" << L << " " << o1 << "," << o2;
        }
}

}  // namespace
}  // namespace velkora::poisson
