#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh_checks.h"
#include "tiny_tree.h"
#include "velkora/poisson/iso_surface.h"
#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PoissonEdgeRoot, QuadraticRoots) {
    struct Case {
        const char* name;
        double c0, c1, c2;
        int count;
        double r0, r1;
    } cases[] = {
        {"two roots", 0.12, -0.8, 1.0, 2, 0.2, 0.6},
        {"double root counts twice", 0.25, -1.0, 1.0, 2, 0.5, 0.5},
        {"no real root", 1.0, 0.0, 1.0, 0, 0, 0},
        {"linear", -0.5, 2.0, 0.0, 1, 0.25, 0},
        {"constant", 1.0, 0.0, 0.0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double r[2] = {kNaN, kNaN};
        ASSERT_EQ(quadraticRoots(c.c0, c.c1, c.c2, r), c.count) << c.name;
        if (c.count > 0) {
            EXPECT_NEAR(r[0], c.r0, 1e-12) << c.name;
        }
        if (c.count > 1) {
            EXPECT_NEAR(r[1], c.r1, 1e-12) << c.name;
        }
    }
}

TEST(PoissonEdgeRoot, FitAndLinearRule) {
    const float g0 = -0.8f, g1 = 1.2f, flat0 = 1.f, flat1 = -1.f;
    struct Case {
        const char* name;
        float x0, x1;
        const float *g0, *g1;
        float iso;
        double t;
    } cases[] = {
        // The fit 0.12 - 0.8 t + t^2 crosses 0 at 0.2 and 0.6: the mean is taken.
        {"two accepted roots", 0.12f, 0.32f, &g0, &g1, 0.f, 0.4},
        {"no gradients", 0.f, 1.f, nullptr, nullptr, 0.25f, 0.25},
        // The two scaled derivatives cancel: the fit is not finite.
        {"fit not finite", 0.f, 1.f, &flat0, &flat1, 0.25f, 0.25},
        // A corner equal to the iso-value is not below it: the root is at that corner.
        {"end equal to the iso-value", -1.f, 0.f, nullptr, nullptr, 0.f, 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(findEdgeRoot(c.x0, c.x1, c.g0, c.g1, 1.f, c.iso), c.t, 1e-6) << c.name;
    try {
        findEdgeRoot(0.5f, 0.5f, nullptr, nullptr, 1.f, 0.5f);
        FAIL();
    } catch (const PoissonError& e) {
        EXPECT_STREQ(e.what(), "[ERROR] Not a zero-crossing root: 0.5 0.5\n");
    }
}

struct Extracted {
    std::vector<cv::Point3f> v;
    std::vector<std::vector<uint64_t>> f;
};

Extracted extract(FEMTree& tree, const std::vector<float>& solution, float iso) {
    Extracted e;
    std::array<float, 16> identity{};
    identity[0] = identity[5] = identity[10] = identity[15] = 1.f;
    extractIsoMesh(&e.v, &e.f, tree, solution, iso, identity);
    return e;
}

void expectClosedSphere(const Extracted& e) {
    const auto r = testing::checkMesh(e.v, e.f);
    testing::expectClosedManifold(r, 2);
    // Facing the side below the iso-value, which is inside: negative volume.
    EXPECT_LT(r.volume, 0);
}

// Eight leaves around the centre, whose value alone is below the iso-value:
// each leaf has one corner below and one triangle.
TEST(PoissonIsoSurface, SingleCornerLeafGivesOneReversedTriangle) {
    auto tree = testing::tinyTree(1);
    std::vector<float> solution(size_t(tree->sortedCount()), 0.f);
    testing::setCoefficient(*tree, solution, 1, 1, 1, 1, -1.f);
    const Extracted e = extract(*tree, solution, -0.5f);
    ASSERT_EQ(e.v.size(), 6u);
    ASSERT_EQ(e.f.size(), 8u);
    expectClosedSphere(e);
    // The leaf above the centre has it as corner 0; its loop runs through the
    // vertices on cube edges 4, 0 and 1 and is stored as (1, 0, 4).
    auto on = [&](uint64_t i, int axis) {
        const cv::Point3f& p = e.v[i];
        const float c[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a)
            if ((a == axis) != (c[a] > 0.5f)) return false;
        return true;
    };
    int found = 0;
    for (const auto& t : e.f)
        for (int k = 0; k < 3; ++k)
            if (on(t[size_t(k)], 1) && on(t[size_t((k + 1) % 3)], 0) && on(t[size_t((k + 2) % 3)], 2)) {
                ++found;
                const cv::Point3f a = e.v[t[0]], b = e.v[t[1]], c = e.v[t[2]];
                const cv::Point3f toCorner = cv::Point3f(0.5f, 0.5f, 0.5f) - (a + b + c) / 3.f;
                EXPECT_GT((b - a).cross(c - a).dot(toCorner), 0.f);
            }
    EXPECT_EQ(found, 1);
}

TEST(PoissonIsoSurface, CornerEqualToTheIsoValueIsNotBelow) {
    auto tree = testing::tinyTree(1);
    std::vector<float> solution(size_t(tree->sortedCount()), 0.f);
    testing::setCoefficient(*tree, solution, 1, 1, 1, 1, -1.f);
    const Extracted e = extract(*tree, solution, 0.f);
    // Every root sits on the grid point next to the centre.
    ASSERT_EQ(e.v.size(), 6u);
    for (const auto& p : e.v) {
        int off = 0;
        for (float c : {p.x, p.y, p.z}) {
            EXPECT_TRUE(c == 0.f || c == 0.5f || c == 1.f) << c;
            off += c != 0.5f;
        }
        EXPECT_EQ(off, 1);
    }
    expectClosedSphere(e);
}

TEST(PoissonIsoSurface, NoSignChangeGivesAnEmptyMesh) {
    auto tree = testing::tinyTree(2);
    std::vector<float> solution(size_t(tree->sortedCount()), 0.f);
    Extracted e;
    e.v = {{1, 2, 3}};
    e.f = {{0, 0, 0}};
    std::array<float, 16> identity{};
    identity[0] = identity[5] = identity[10] = identity[15] = 1.f;
    extractIsoMesh(&e.v, &e.f, *tree, solution, 0.5f, identity);
    EXPECT_TRUE(e.v.empty());
    EXPECT_TRUE(e.f.empty());
}

TEST(PoissonIsoSurface, OutputsAreMappedByTheTransform) {
    auto tree = testing::tinyTree(1);
    std::vector<float> solution(size_t(tree->sortedCount()), 0.f);
    testing::setCoefficient(*tree, solution, 1, 1, 1, 1, -1.f);
    const Extracted plain = extract(*tree, solution, -0.5f);
    // Column by column: scale 2, then translate by (1, -2, 3).
    std::array<float, 16> m{};
    m[0] = m[5] = m[10] = 2.f;
    m[12] = 1.f, m[13] = -2.f, m[14] = 3.f, m[15] = 1.f;
    std::vector<cv::Point3f> v;
    extractIsoMesh(&v, nullptr, *tree, solution, -0.5f, m);
    ASSERT_EQ(v.size(), plain.v.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], plain.v[i] * 2.f + cv::Point3f(1, -2, 3));
}

// A blob of a finer depth on the edge of a refined cell: its coarse leaf
// neighbours take the finer segments of their faces and close their loops by
// jumping between the two finer vertices on the shared coarse edge.
TEST(PoissonIsoSurface, CoarseLeavesCloseTheSurfaceOfFinerCells) {
    auto tree = testing::tinyTree(2, 3, 0.3, 0.3, 0.3);
    ASSERT_EQ(tree->maxDepth(), 3);
    std::vector<float> solution(size_t(tree->sortedCount()), 0.f);
    for (int c = 0; c < 8; ++c) testing::setCoefficient(*tree, solution, 0, c & 1, (c >> 1) & 1, c >> 2, 1.f);
    // At (0.375, 0.25, 0.25): the middle of the cell edge y = z = 0.25.
    testing::setCoefficient(*tree, solution, 3, 3, 2, 2, -2.f);
    const Extracted e = extract(*tree, solution, 0.f);
    ASSERT_FALSE(e.f.empty());
    expectClosedSphere(e);
    auto onEdge = [&](uint64_t i) { return e.v[i].y == 0.25f && e.v[i].z == 0.25f; };
    int jumps = 0;
    for (const auto& t : e.f)
        for (int k = 0; k < 3; ++k) jumps += onEdge(t[size_t(k)]) && onEdge(t[size_t((k + 1) % 3)]);
    EXPECT_EQ(jumps, 2);  // one triangle on each side of the joined pair
}

// A surface through both depths of an adaptive tree shares every vertex
// between the coarse and the fine leaves.
TEST(PoissonIsoSurface, SurfaceAcrossDepthsIsClosed) {
    auto tree = testing::tinyTree(1, 2);
    std::vector<float> solution(size_t(tree->sortedCount()), 0.f);
    for (int x = 0; x <= 2; ++x)
        for (int y = 0; y <= 2; ++y)
            for (int z = 0; z <= 2; ++z) {
                const float dx = x * 0.5f - 0.5f, dy = y * 0.5f - 0.5f, dz = z * 0.5f - 0.5f;
                testing::setCoefficient(*tree, solution, 1, x, y, z, dx * dx + dy * dy + dz * dz - 0.1f);
            }
    const Extracted e = extract(*tree, solution, 0.f);
    // One vertex on each of the six edges from the centre, fine or coarse.
    EXPECT_EQ(e.v.size(), 6u);
    EXPECT_EQ(e.f.size(), 8u);
    expectClosedSphere(e);
}

}  // namespace
}  // namespace velkora::poisson
