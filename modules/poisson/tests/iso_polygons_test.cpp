/*
 * Checks how the crossings on a cell become triangles, from marching-squares segments on a face to
 * the triangulation of a closed loop. Loops go in as index and point pairs through numbered, and
 * addIsoPolygon writes index triangles to the mesh, which polygonsOf reads back for comparison.
 * The number of vertices and their coordinates choose the path: a single triangle, a fan around a
 * barycentre, the better of two splits, or a least-area triangulation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "velkora/poisson/iso_polygons.h"

namespace velkora::poisson {
namespace {

using Polygon = std::vector<std::pair<int, cv::Point3f>>;

// Gives each point its position as vertex index, so expected triangles can be read as positions in
// the loop. The mesh itself need not hold these vertices.
Polygon numbered(const std::vector<cv::Point3f>& points) {
    Polygon p;
    for (size_t i = 0; i < points.size(); ++i) p.push_back({int(i), points[i]});
    return p;
}

std::vector<std::vector<int>> polygonsOf(const CoredVectorMeshData& mesh) {
    std::vector<std::vector<int>> out;
    for (size_t i = 0; i < mesh.polygonCount(); ++i) {
        const auto [first, last] = mesh.polygon(i);
        out.emplace_back(first, last);
    }
    return out;
}

double triangleArea(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c) {
    // The cross product is taken in double so that rounding stays far below the tolerance used for
    // the pentagon.
    const cv::Point3d u = cv::Point3d(b - a), v = cv::Point3d(c - a);
    return 0.5 * std::sqrt(u.cross(v).dot(u.cross(v)));
}

TEST(PoissonIsoPolygons, MarchingSquaresKeepsTheCornersBelowOnTheRight) {
    // Corner 0 alone below: from the x = 0 edge to the y = 0 edge.
    EXPECT_EQ(squareSegments(1).count, 1);
    EXPECT_EQ(squareSegments(1).segment[0][0], 1);
    EXPECT_EQ(squareSegments(1).segment[0][1], 0);
    // The two ambiguous faces keep their corners below connected.
    EXPECT_EQ(squareSegments(6).count, 2);
    EXPECT_EQ(squareSegments(9).count, 2);
    EXPECT_EQ(squareSegments(0).count, 0);
    EXPECT_EQ(squareSegments(15).count, 0);
    // Complementary indices give the same segments reversed.
    for (int i = 1; i < 15; ++i) {
        // 15 - i flips all four corner bits, for example 1 becomes 14, which swaps below and above
        // and so turns the segment round. The pair 6 and 9 is skipped by the count check.
        const SquareSegments &a = squareSegments(i), &b = squareSegments(15 - i);
        if (a.count != 1) continue;
        ASSERT_EQ(b.count, 1) << i;
        EXPECT_EQ(a.segment[0][0], b.segment[0][1]) << i;
        EXPECT_EQ(a.segment[0][1], b.segment[0][0]) << i;
    }
}

TEST(PoissonIsoPolygons, TrianglesAreStoredOppositeToTheLoop) {
    CoredVectorMeshData mesh;
    int next = 3;
    EXPECT_EQ(addIsoPolygon(mesh, numbered({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), next, false), 1);
    // The loop 0, 1, 2 is stored as 2, 1, 0, which turns the facing of the triangle over.
    EXPECT_EQ(polygonsOf(mesh), (std::vector<std::vector<int>>{{2, 1, 0}}));
    // Fewer than three vertices add nothing.
    EXPECT_EQ(addIsoPolygon(mesh, numbered({{0, 0, 0}, {1, 0, 0}}), next, false), 0);
    // The result is the vertex count minus two, so a single vertex gives -1 even though nothing is
    // waiting for a barycentre.
    EXPECT_EQ(addIsoPolygon(mesh, numbered({{0, 0, 0}}), next, true), -1);
    EXPECT_EQ(mesh.polygonCount(), 1u);
    EXPECT_EQ(next, 3);
}

TEST(PoissonIsoPolygons, QuadrilateralWithSharedCoordinateWaitsForItsBarycentre) {
    CoredVectorMeshData mesh;
    const std::vector<cv::Point3f> quad = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    // The four corners go in first so that the appended barycentre gets index 4, the same number
    // that next hands out.
    for (const auto& p : quad) mesh.appendVertex(p);
    int next = 4;
    // With the flag false the polygon is put off: -1 is returned, and neither the mesh nor next
    // changes. The same call with true does the work.
    EXPECT_EQ(addIsoPolygon(mesh, numbered(quad), next, false), -1);
    EXPECT_EQ(mesh.polygonCount(), 0u);
    EXPECT_EQ(addIsoPolygon(mesh, numbered(quad), next, true), 4);
    ASSERT_EQ(mesh.vertexCount(), 5u);
    // Mean of the corners: x = (0 + 2 + 2 + 0) / 4 = 1 and y = (0 + 0 + 1 + 1) / 4 = 0.5.
    EXPECT_EQ(mesh.vertex(4), cv::Point3f(1, 0.5f, 0));
    EXPECT_EQ(next, 5);
    EXPECT_EQ(polygonsOf(mesh), (std::vector<std::vector<int>>{{0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}}));
}

TEST(PoissonIsoPolygons, QuadrilateralSplitBySmallerSumOfSquaredAreas) {
    struct Case {
        const char* name;
        std::vector<cv::Point3f> quad;
        std::vector<std::vector<int>> stored;
    } cases[] = {
        // A tilted square with integer corners: both splits are exactly equal.
        {"tie takes split A", {{0, 0, 0}, {2, 3, 6}, {5, -3, 8}, {3, -6, 2}}, {{2, 1, 0}, {0, 3, 2}}},
        // Vertices 1 and 3 close together: the 1-3 diagonal gives thin triangles.
        {"B is smaller",
         {{0, 0.01f, 0.02f}, {1, 0.9f, 0.03f}, {2.01f, 0.02f, 0.05f}, {1.02f, 1.1f, 0.07f}},
         {{3, 1, 0}, {2, 1, 3}}},
    };
    for (const Case& c : cases) {
        CoredVectorMeshData mesh;
        int next = 4;
        EXPECT_EQ(addIsoPolygon(mesh, numbered(c.quad), next, false), 2) << c.name;
        EXPECT_EQ(polygonsOf(mesh), c.stored) << c.name;
        // A split uses just the given indices, so no vertex is added.
        EXPECT_EQ(mesh.vertexCount(), 0u) << c.name;
    }
}

TEST(PoissonIsoPolygons, PentagonGetsTheLeastAreaTriangulation) {
    // Non-planar, no two vertices sharing a coordinate.
    const std::vector<cv::Point3f> p = {
        {0.f, 0.1f, 0.2f}, {1.1f, 0.3f, 0.9f}, {1.6f, 1.2f, 0.1f}, {0.7f, 2.05f, 0.65f}, {-0.4f, 1.3f, 0.45f}};
    const auto tris = minAreaTriangulation(p);
    ASSERT_EQ(tris.size(), 3u);
    // Every side of the pentagon in exactly one triangle, the two diagonals in two.
    std::multiset<std::pair<int, int>> sides;
    double total = 0;
    for (const auto& t : tris) {
        // Ordering the two ends makes a side the same key whichever way a triangle runs along it,
        // so a shared diagonal is counted twice.
        for (int k = 0; k < 3; ++k) sides.insert(std::minmax(t[size_t(k)], t[size_t((k + 1) % 3)]));
        total += triangleArea(p[size_t(t[0])], p[size_t(t[1])], p[size_t(t[2])]);
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(sides.count(std::minmax(i, (i + 1) % 5)), 1u) << i;
    // Every triangulation of a pentagon is a fan from one vertex.
    double best = 1e30;
    for (int v = 0; v < 5; ++v) {
        double fan = 0;
        // For v = 0 the fan is (0, 1, 2), (0, 2, 3), (0, 3, 4); the five start vertices cover all
        // five triangulations.
        for (int k = 1; k <= 3; ++k) fan += triangleArea(p[size_t(v)], p[size_t((v + k) % 5)], p[size_t((v + k + 1) % 5)]);
        best = std::min(best, fan);
    }
    EXPECT_NEAR(total, best, 1e-5);
    CoredVectorMeshData mesh;
    int next = 5;
    EXPECT_EQ(addIsoPolygon(mesh, numbered(p), next, false), 3);
    EXPECT_EQ(mesh.polygonCount(), 3u);
}

}  // namespace
}  // namespace velkora::poisson
