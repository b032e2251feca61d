/*
 * Checks computeNeighborhoods by flattening its per-vertex lists into a set of ordered index pairs
 * and comparing that with a set built independently from the faces and point distances. The
 * expected pairs are gathered in one direction and then mirrored, so equality also proves that
 * both ends of a link list each other. Repeated and self entries are caught while flattening,
 * because a set alone would hide them.
 */
#include "velkora/morph/vertex_neighborhoods.h"

#include <algorithm>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "synthetic_meshes.h"

namespace velkora {
namespace {

using PairSet = std::set<std::pair<size_t, size_t>>;

// Every (i, j) entry, checking that no list repeats a vertex or holds itself.
PairSet entries(const Neighborhoods& n) {
    PairSet out;
    for (size_t i = 0; i < n.size(); ++i)
        for (size_t j : n[i]) {
            EXPECT_NE(i, j);
            EXPECT_TRUE(out.insert({i, j}).second) << "repeated " << i << " " << j;
        }
    return out;
}

PairSet symmetric(const PairSet& s) {
    PairSet out = s;
    for (const auto& p : s) out.insert({p.second, p.first});
    return out;
}

TEST(VertexNeighborhoods, RadiusZeroGivesMeshEdgesOnce) {
    Mesh m = testing::planeGrid(3, 2, 1.f);
    m.vertices.emplace_back(100.f, 0.f, 0.f);  // used by no face
    Neighborhoods n;
    computeNeighborhoods(m.vertices, m.faces, n, 0.f);
    PairSet edges;
    // An edge shared by two faces is met twice; ordering its ends with minmax lets the set keep it
    // once.
    for (const auto& f : m.faces)
        for (size_t a = 0; a < 3; ++a) edges.insert(std::minmax(f[a], f[(a + 1) % 3]));
    EXPECT_EQ(entries(n), symmetric(edges));
    EXPECT_TRUE(n.back().empty());
}

TEST(VertexNeighborhoods, RadiusNeighboursEqualBruteForce) {
    // Random points with negative coordinates, a few duplicates and links, one NaN point.
    cv::RNG rng(3);
    std::vector<cv::Point3f> v(600);
    for (auto& p : v) p = {rng.uniform(-0.5f, 0.5f), rng.uniform(-0.5f, 0.5f), rng.uniform(-0.5f, 0.5f)};
    v[10] = v[11];
    // Any distance to this point is NaN and compares false with the radius, and no face uses it,
    // so its expected list is empty.
    v[20] = {std::numeric_limits<float>::quiet_NaN(), 0.f, 0.f};
    std::vector<std::vector<size_t>> faces = {{0, 1}, {2, 3, 4}, {5, 599}};
    for (float radius : {0.05f, 0.12f}) {
        Neighborhoods n;
        computeNeighborhoods(v, faces, n, radius);
        PairSet expect;
        for (size_t i = 0; i < v.size(); ++i)
            for (size_t j = i + 1; j < v.size(); ++j)
                if (cv::norm(v[i] - v[j]) < radius) expect.insert({i, j});
        // Linked vertices are expected whatever their distance. Taking every pair of a face equals
        // walking its edges here, as no face has more than three vertices.
        for (const auto& f : faces)
            for (size_t a = 0; a < f.size(); ++a)
                for (size_t b = a + 1; b < f.size(); ++b) expect.insert(std::minmax(f[a], f[b]));
        EXPECT_EQ(entries(n), symmetric(expect)) << radius;
    }
}

TEST(VertexNeighborhoods, EdgeAsLongAsTheRadiusIsEnteredOnce) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {0.5f, 0, 0}, {-0.25f, -0.25f, -0.25f}};
    Neighborhoods n;
    // The edge is exactly 0.5 long, so the strict radius test alone would leave it out. Vertex 2
    // lies about 0.43 from vertex 0 but 0.83 from vertex 1, hence only the first list holds it.
    computeNeighborhoods(v, {{0, 1}}, n, 0.5f);
    EXPECT_EQ(n[0], (std::vector<size_t>{1, 2}));  // edge first, then the radius neighbour
    EXPECT_EQ(n[1], (std::vector<size_t>{0}));
}

TEST(VertexNeighborhoods, LargeRadiusTakesEveryPairOnce) {
    const Mesh m = testing::icosphere(0);
    Neighborhoods n;
    computeNeighborhoods(m.vertices, m.faces, n, 10.f);
    for (size_t i = 0; i < n.size(); ++i) EXPECT_EQ(n[i].size(), m.vertices.size() - 1);
    // Called for its internal expectations: the right list length plus no repeats and no self
    // entry means each other vertex appears once.
    entries(n);
}

}  // namespace
}  // namespace velkora
