#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "test_meshes.h"
#include "velkora/core/check.h"
#include "velkora/mesh/simplifier_records.h"

namespace velkora {
namespace {

using testing::TestMesh;

const SimplifierSettings kSettings(true, 0.f, 4);

SimplifierState stateOf(const TestMesh& m, float weight = 1.f,
                        const std::vector<std::vector<cv::Point2d>>* uv = nullptr) {
    SimplifierState s;
    buildSimplifierState(m.vertices, std::vector<float>(m.vertices.size(), weight), m.faces, uv, s);
    return s;
}

bool has(const SimplifierIdList& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Every stated invariant of the records, as gtest failures.
void expectConsistent(const SimplifierState& s) {
    std::map<std::pair<int, int>, int> edgeUse;
    for (size_t t = 0; t < s.triangles.size(); ++t) {
        const auto& tri = s.triangles[t];
        if (tri.isRemoved()) continue;
        for (int k = 0; k < 3; ++k) {
            const auto& v = s.vertices[tri.corners[k]];
            ASSERT_FALSE(v.isRemoved()) << "triangle " << t << " refers to removed vertex " << v.id;
            ASSERT_TRUE(has(v.triangles, int(t)));
            const int a = tri.corners[k], b = tri.corners[(k + 1) % 3];
            ASSERT_TRUE(has(s.vertices[a].neighbours, b));
            ++edgeUse[{std::min(a, b), std::max(a, b)}];
        }
    }
    for (const auto& e : edgeUse) ASSERT_LE(e.second, 2);
    for (const auto& v : s.vertices) {
        ASSERT_EQ(s.heap[v.heapPosition].id, v.id);
        ASSERT_EQ(s.heap[v.heapPosition].cost, v.cost);
        if (v.isRemoved()) continue;
        for (int t : v.triangles) ASSERT_FALSE(s.triangles[t].isRemoved());
        std::set<int> unique(v.neighbours.begin(), v.neighbours.end());
        ASSERT_EQ(unique.size(), v.neighbours.size());
        for (int w : v.neighbours) ASSERT_TRUE(has(s.vertices[w].neighbours, v.id));
    }
}

TEST(Mesh_SimplifierRecords, BuildLinksFlagsBordersAndSeams) {
    const TestMesh g = testing::grid(3, 3);
    std::vector<std::vector<cv::Point2d>> uv;
    for (const auto& f : g.faces) {
        uv.emplace_back();
        // Column x = 1 carries one UV from the left cells and another from the right.
        const bool left = std::min({g.vertices[f[0]].x, g.vertices[f[1]].x, g.vertices[f[2]].x}) < 0.5f;
        for (size_t v : f) uv.back().emplace_back(g.vertices[v].x + (left ? 0 : 100), g.vertices[v].y);
    }
    const SimplifierState s = stateOf(g, 1.f, &uv);
    expectConsistent(s);
    for (const auto& v : s.vertices) {
        EXPECT_EQ(v.isBorder(), v.id != 4) << v.id;
        EXPECT_EQ(v.onSeam, v.id % 3 == 1) << v.id;
    }
    EXPECT_EQ(s.vertices[4].neighbours.size(), 6u);

    std::vector<std::vector<cv::Point2d>> fewer(uv.begin(), uv.end() - 1);
    SimplifierState bad;
    EXPECT_THROW(buildSimplifierState(g.vertices, std::vector<float>(9, 1.f), g.faces, &fewer, bad), CheckFailure);
    EXPECT_THROW(buildSimplifierState(g.vertices, std::vector<float>(8, 1.f), g.faces, nullptr, bad), CheckFailure);
}

TEST(Mesh_ComputeEdgeCost, FlatGridCostIsBiasTimesLengthSquaredTimesExpValence) {
    const TestMesh g = testing::grid(5, 5);
    const struct {
        float weight, bias;
    } cases[] = {{1.f, 1e-4f}, {2.f, 1e-4f}, {1.f, 0.5f}};
    for (const auto& c : cases) {
        SimplifierState s = stateOf(g, c.weight);
        computeEdgeCost(kSettings, s, 12, c.bias);  // the centre: six interior neighbours of valence 6
        EXPECT_NEAR(s.vertices[12].cost, c.bias * std::exp(6.f) * c.weight, 1e-6 * s.vertices[12].cost);
        ASSERT_GE(s.vertices[12].target, 0);
        EXPECT_FLOAT_EQ(float(cv::norm(g.vertices[s.vertices[12].target] - g.vertices[12])), 1.f);
    }
}

TEST(Mesh_ComputeEdgeCost, SpecialVertices) {
    TestMesh g = testing::grid(4, 4);
    g.vertices.emplace_back(9.f, 9.f, 9.f);  // 16: no face
    SimplifierState s = stateOf(g);
    computeEdgeCost(kSettings, s, 16, 1e-4f);
    EXPECT_EQ(s.vertices[16].cost, 1e22f);
    EXPECT_EQ(s.vertices[16].target, -1);

    s.vertices[5].weight = NAN;
    computeEdgeCost(kSettings, s, 5, 1e-4f);
    EXPECT_EQ(s.vertices[5].cost, 0.f);
    EXPECT_EQ(s.vertices[5].target, -1);

    // Border vertices only target border neighbours.
    for (int v : {1, 2, 4, 7, 8, 11, 13, 14}) {
        computeEdgeCost(kSettings, s, v, 1e-4f);
        ASSERT_GE(s.vertices[v].target, 0) << v;
        EXPECT_TRUE(s.vertices[s.vertices[v].target].isBorder()) << v;
    }

    // On a tetrahedron every candidate's other neighbours touch it: no target.
    for (float weight : {1.f, 3.f}) {
        SimplifierState t = stateOf(testing::tetrahedron(), weight);
        computeEdgeCost(kSettings, t, 0, 1e-4f);
        EXPECT_EQ(t.vertices[0].target, -1);
        EXPECT_EQ(t.vertices[0].cost, std::numeric_limits<float>::max() * weight);
    }
}

TEST(Mesh_ComputeEdgeCost, CreaseRaisesTheCostAndSliverThresholdZeroNeverApplies) {
    TestMesh g = testing::grid(3, 3);
    SimplifierState flat = stateOf(g);
    computeEdgeCost(kSettings, flat, 4, 0.f);
    EXPECT_EQ(flat.vertices[4].cost, 0.f);  // no bias, no crease

    // Lifting a neighbour out of the plane makes a crease: the cost becomes positive.
    g.vertices[1].z = 1.f;
    SimplifierState bent = stateOf(g);
    computeEdgeCost(kSettings, bent, 4, 0.f);
    EXPECT_GT(bent.vertices[4].cost, 0.f);

    // Sliver priority with threshold 0 never applies.
    SimplifierState a = stateOf(g), b = stateOf(g);
    computeEdgeCost(SimplifierSettings(false, 0.f, 1), a, 4, 1e-4f);
    computeEdgeCost(kSettings, b, 4, 1e-4f);
    EXPECT_EQ(a.vertices[4].cost, b.vertices[4].cost);
}

TEST(Mesh_CollapseVertex, InteriorCollapseRemovesTheEdgesTwoTrianglesAndAveragesWeights) {
    const TestMesh sphere = testing::icosphere(1);
    SimplifierState s = stateOf(sphere, 1.f);
    s.vertices[0].weight = 3.f;
    const int v = s.vertices[0].neighbours[0];
    std::vector<uint8_t> dirty(s.vertices.size(), 0);
    std::vector<int> dirtyList;
    const size_t before = std::count_if(s.triangles.begin(), s.triangles.end(), [](auto& t) { return !t.isRemoved(); });
    const size_t neighbours = s.vertices[0].neighbours.size();
    collapseVertex(kSettings, s, 0, v, dirty, dirtyList);
    const size_t after = std::count_if(s.triangles.begin(), s.triangles.end(), [](auto& t) { return !t.isRemoved(); });
    EXPECT_EQ(before - after, 2u);
    EXPECT_FLOAT_EQ(s.vertices[v].weight, 2.f);
    EXPECT_EQ(dirtyList.size(), neighbours);
    EXPECT_TRUE(s.vertices[0].isRemoved());
    EXPECT_EQ(s.vertices[0].cost, 1e30f);
    expectConsistent(s);
}

TEST(Mesh_CollapseVertex, RandomCollapsesKeepEveryRecordConsistent) {
    for (const TestMesh& m : {testing::icosphere(2), testing::grid(8, 7)}) {
        SimplifierState s = stateOf(m);
        std::vector<uint8_t> dirty(s.vertices.size(), 0);
        std::vector<int> dirtyList;
        std::mt19937 rng(11);
        int collapses = 0;
        for (int attempt = 0; attempt < 20000 && collapses < 25; ++attempt) {
            const int u = int(rng() % s.vertices.size());
            auto& vu = s.vertices[u];
            if (vu.isRemoved() || vu.neighbours.empty()) continue;
            const int v = vu.neighbours[rng() % vu.neighbours.size()];
            const auto& vv = s.vertices[v];
            if (vu.isBorder() && !vv.isBorder()) continue;
            size_t common = 0;
            for (int w : vu.neighbours) common += has(vv.neighbours, w);
            if (common != (vu.isBorder() ? 1u : 2u)) continue;
            collapseVertex(kSettings, s, u, v, dirty, dirtyList);
            ++collapses;
            expectConsistent(s);
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(collapses, 25);
    }
}

TEST(Mesh_SimplifierHeap, EqualCostsStayAndTiesDescendRight) {
    std::vector<SimplifierVertex> v(5);
    std::vector<SimplifierHeapEntry> heap;
    const float costs[] = {5.f, 2.f, 2.f, 7.f, 7.f};
    for (int i = 0; i < 5; ++i) {
        v[i].id = i;
        v[i].heapPosition = i;
        v[i].cost = costs[i];
        heap.push_back({costs[i], i});
    }
    auto ids = [&] {
        std::vector<int> out;
        for (const auto& e : heap) out.push_back(e.id);
        return out;
    };
    siftDown(heap, v, 0);  // children 1 and 2 tie: the right one rises
    EXPECT_EQ(ids(), (std::vector<int>{2, 1, 0, 3, 4}));
    EXPECT_FALSE(siftUp(heap, v, 1));  // equal to its parent: stays
    v[4].cost = 1.f;                   // the moved entry's cost comes from its vertex
    EXPECT_TRUE(siftUp(heap, v, 4));
    EXPECT_EQ(heap[0].id, 4);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(heap[v[i].heapPosition].id, i);
        EXPECT_EQ(heap[v[i].heapPosition].cost, v[i].cost);
    }
}

}  // namespace
}  // namespace velkora
