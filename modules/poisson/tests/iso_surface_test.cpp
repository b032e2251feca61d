#include <gtest/gtest.h>

#include <map>
#include <set>

#include "velkora/poisson/iso_surface.h"

namespace velkora::poisson {
namespace {

cv::Point3f edgePoint(int edge, const float v[8], float iso) {
    const int axis = edge / 4, bits = edge % 4;
    int base = 0, k = 0;
    for (int d = 0; d < 3; ++d)
        if (d != axis) base |= ((bits >> k++) & 1) << d;
    const int top = base | (1 << axis);
    const float t = (iso - v[base]) / (v[top] - v[base]);
    float p[3] = {float(base & 1), float((base >> 1) & 1), float((base >> 2) & 1)};
    p[axis] += t;
    return cv::Point3f(p[0], p[1], p[2]);
}

TEST(PoissonIsoSurface, SingleCornerGivesOneTriangleFacingIt) {
    float v[8] = {0.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 1.f};
    const auto loops = cellLoops(v, 0.5f);
    ASSERT_EQ(loops.size(), 1u);
    ASSERT_EQ(loops[0].size(), 3u);
    std::set<int> edges(loops[0].begin(), loops[0].end());
    EXPECT_EQ(edges, (std::set<int>{0, 4, 8}));  // the three edges at corner 0
    std::vector<cv::Point3f> vertices;
    std::vector<uint32_t> loop;
    for (int e : loops[0]) {
        loop.push_back(static_cast<uint32_t>(vertices.size()));
        vertices.push_back(edgePoint(e, v, 0.5f));
    }
    std::vector<std::array<uint32_t, 3>> tris;
    addIsoPolygon(loop, vertices, tris);
    ASSERT_EQ(tris.size(), 1u);
    const cv::Point3f a = vertices[tris[0][0]], b = vertices[tris[0][1]], c = vertices[tris[0][2]];
    const cv::Point3f normal = (b - a).cross(c - a);
    EXPECT_LT(normal.dot(cv::Point3f(1, 1, 1)), 0.f);  // points toward corner 0, the side below
}

TEST(PoissonIsoSurface, NoSignChangeGivesNoLoop) {
    const float below[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const float equal[8] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};  // equal counts as not below
    EXPECT_TRUE(cellLoops(below, 0.5f).empty());
    EXPECT_TRUE(cellLoops(equal, 0.5f).empty());
}

TEST(PoissonIsoSurface, EveryCornerPatternClosesItsLoops) {
    for (int pattern = 0; pattern < 256; ++pattern) {
        float v[8];
        for (int c = 0; c < 8; ++c) v[c] = (pattern >> c) & 1 ? 0.f : 1.f;
        std::vector<std::vector<int>> loops;
        ASSERT_NO_THROW(loops = cellLoops(v, 0.5f)) << pattern;
        std::multiset<int> used;
        for (const auto& l : loops) {
            EXPECT_GE(l.size(), 3u) << pattern;
            used.insert(l.begin(), l.end());
        }
        // Each edge with a sign change carries exactly one loop vertex.
        for (int e = 0; e < 12; ++e) {
            const int axis = e / 4, bits = e % 4;
            int base = 0, k = 0;
            for (int d = 0; d < 3; ++d)
                if (d != axis) base |= ((bits >> k++) & 1) << d;
            const bool change = ((pattern >> base) & 1) != ((pattern >> (base | (1 << axis))) & 1);
            EXPECT_EQ(used.count(e), change ? 1u : 0u) << pattern << " edge " << e;
        }
    }
}

TEST(PoissonIsoSurface, DiagonalFaceKeepsTheCornersBelowConnected) {
    // Corners 0 and 3 below on the z = 0 face, everything else above: one loop
    // around the connected below region, not two separate corners.
    const float v[8] = {0.f, 1.f, 1.f, 0.f, 1.f, 1.f, 1.f, 1.f};
    const auto loops = cellLoops(v, 0.5f);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 6u);
}

TEST(PoissonIsoSurface, QuadrilateralsSplitOrGetABarycentre) {
    struct Case {
        const char* name;
        std::vector<cv::Point3f> quad;
        size_t triangles;
        size_t addedVertices;
    } cases[] = {
        {"opposite vertices share z", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 4, 1},
        {"no shared coordinate", {{0, 0, 0}, {1, 0.1f, 0.2f}, {1.1f, 1, 0.3f}, {0.2f, 1.2f, 0.4f}}, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<cv::Point3f> vertices = c.quad;
        std::vector<std::array<uint32_t, 3>> tris;
        addIsoPolygon({0, 1, 2, 3}, vertices, tris);
        EXPECT_EQ(tris.size(), c.triangles) << c.name;
        EXPECT_EQ(vertices.size(), 4 + c.addedVertices) << c.name;
        if (c.addedVertices) {
            EXPECT_EQ(vertices[4], cv::Point3f(1, 0.5f, 0)) << c.name;
        }
        // Stored opposite to the loop: every loop edge appears reversed.
        std::set<std::pair<uint32_t, uint32_t>> directed;
        for (const auto& t : tris)
            for (int k = 0; k < 3; ++k) directed.insert({t[size_t(k)], t[size_t((k + 1) % 3)]});
        for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(directed.count({(i + 1) % 4, i})) << c.name << " " << i;
    }
}

TEST(PoissonIsoSurface, LongLoopsTriangulateWithoutNewVertices) {
    // A planar hexagon with no two non-adjacent vertices sharing a coordinate.
    std::vector<cv::Point3f> vertices;
    for (int i = 0; i < 6; ++i) {
        const float a = 0.3f + i * 1.047f;
        vertices.emplace_back(std::cos(a), std::sin(a), 0.01f * i);
    }
    std::vector<std::array<uint32_t, 3>> tris;
    addIsoPolygon({0, 1, 2, 3, 4, 5}, vertices, tris);
    EXPECT_EQ(tris.size(), 4u);
    EXPECT_EQ(vertices.size(), 6u);
}

}  // namespace
}  // namespace velkora::poisson
