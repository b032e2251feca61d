#include <gtest/gtest.h>

#include "velkora/mesh/laplacian_smooth.h"

namespace velkora {
namespace {

// A 3x3 vertex grid (two triangles per cell) with its centre lifted, plus a loose vertex.
struct Grid {
    std::vector<cv::Point3f> vertices;
    std::vector<std::vector<size_t>> faces;
    Grid() {
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) vertices.emplace_back(float(x), float(y), x == 1 && y == 1 ? 1.f : 0.f);
        vertices.emplace_back(7.f, 7.f, 7.f);
        for (size_t y = 0; y < 2; ++y)
            for (size_t x = 0; x < 2; ++x) {
                const size_t a = y * 3 + x;
                faces.push_back({a, a + 1, a + 4});
                faces.push_back({a, a + 4, a + 3});
            }
    }
};

TEST(Mesh_LaplacianSmooth, KeepBordersHoldsBorderExactlyAndMovesTheInside) {
    Grid g;
    const auto input = g.vertices;
    laplacianSmooth(g.vertices, g.faces, 3, true);
    for (size_t v = 0; v < 10; ++v)
        if (v != 4) {
            EXPECT_EQ(g.vertices[v], input[v]) << v;
        }
    // The centre moves to the mean of its six neighbours, which are fixed.
    EXPECT_FLOAT_EQ(g.vertices[4].z, 0.f);
    EXPECT_FLOAT_EQ(g.vertices[4].x, 1.f);
}

TEST(Mesh_LaplacianSmooth, FreeBordersMoveInwardsLooseVertexStays) {
    Grid g;
    const auto input = g.vertices;
    laplacianSmooth(g.vertices, g.faces, 1, false);
    // Corner 0 has neighbours 1, 3 and 4: (1 + 0 + 1) / 3 in x and y, 1/3 in z (Jacobi).
    EXPECT_FLOAT_EQ(g.vertices[0].x, 2.f / 3.f);
    EXPECT_FLOAT_EQ(g.vertices[0].z, 1.f / 3.f);
    EXPECT_EQ(g.vertices[9], input[9]);

    Grid still;
    laplacianSmooth(still.vertices, still.faces, 0, false);
    EXPECT_EQ(still.vertices, input);
}

}  // namespace
}  // namespace velkora
