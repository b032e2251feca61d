/*
 * Tests the records behind the simplifier one layer at a time: building them from a mesh,
 * computing a vertex's collapse cost, sharing costs among threads, collapsing a vertex and moving
 * heap entries. The records refer to each other by index, and expectConsistent checks that
 * vertices, triangles, neighbour lists and heap still agree. referenceCost is a plain, slow
 * version of the cost that computeEdgeCost must match to the last bit, before and after random
 * collapses. A change to the cost formula or to the order of its operations therefore has to be
 * made in both places.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
using Faces = std::vector<std::vector<size_t>>;

// The first argument switches sliver priority off, so the threshold of 0 beside it has no effect.
const SimplifierSettings kSettings(true, 0.f, 4);

// Builds the records with one weight for all vertices; costs are left for the test to compute.
SimplifierState stateOf(const TestMesh& m, float weight = 1.f,
                        const std::vector<std::vector<cv::Point2d>>* uv = nullptr) {
    SimplifierState s;
    buildSimplifierState(m.vertices, std::vector<float>(m.vertices.size(), weight), m.faces, uv, s);
    return s;
}

// A plain linear search, so the consistency checks do not rely on the list's own find.
bool has(const SimplifierIdList& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Every stated invariant of the records, as gtest failures.
void expectConsistent(const SimplifierState& s) {
    // Keyed by the smaller index first, so both triangles at an edge count on the same entry
    // whatever their winding.
    std::map<std::pair<int, int>, int> edgeUse;
    for (size_t t = 0; t < s.triangles.size(); ++t) {
        const auto& tri = s.triangles[t];
        // Removed triangles stay in the array so that indices remain valid; their corners are not
        // checked.
        if (tri.isRemoved()) continue;
        for (int k = 0; k < 3; ++k) {
            const auto& v = s.vertices[tri.corners[k]];
            // A failed ASSERT leaves only this helper, so a caller that loops has to ask
            // HasFatalFailure to stop.
            ASSERT_FALSE(v.isRemoved()) << "triangle " << t << " refers to removed vertex " << v.id;
            ASSERT_TRUE(has(v.triangles, int(t)));
            const int a = tri.corners[k], b = tri.corners[(k + 1) % 3];
            ASSERT_TRUE(has(s.vertices[a].neighbours, b));
            ++edgeUse[{std::min(a, b), std::max(a, b)}];
        }
    }
    // This bound holds for manifold meshes only; the fixture with repeated faces and a fin would
    // fail it.
    for (const auto& e : edgeUse) ASSERT_LE(e.second, 2);
    ASSERT_EQ(s.heapPositions.size(), s.vertices.size());
    for (const auto& v : s.vertices) {
        // heapPositions maps a vertex to its heap slot, and the slot holds a copy of the cost.
        // Both must follow every change, also for removed vertices, which keep their entry.
        ASSERT_EQ(s.heap[s.heapPositions[v.id]].id, v.id);
        ASSERT_EQ(s.heap[s.heapPositions[v.id]].cost, v.cost);
        if (v.isRemoved()) continue;
        for (int t : v.triangles) ASSERT_FALSE(s.triangles[t].isRemoved());
        std::set<int> unique(v.neighbours.begin(), v.neighbours.end());
        // Neighbour lists hold no duplicates, and the relation must go both ways: if w is in v's
        // list, v is in w's.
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
        // Ids run along x first, so in a 3x3 grid id 4 is the centre, the one vertex off the
        // border, and id % 3 is the column.
        EXPECT_EQ(v.isBorder(), v.id != 4) << v.id;
        EXPECT_EQ(v.onSeam, v.id % 3 == 1) << v.id;
    }
    // Four neighbours along the axes and two along the cell diagonals.
    EXPECT_EQ(s.vertices[4].neighbours.size(), 6u);

    std::vector<std::vector<cv::Point2d>> fewer(uv.begin(), uv.end() - 1);
    SimplifierState bad;
    EXPECT_THROW(buildSimplifierState(g.vertices, std::vector<float>(9, 1.f), g.faces, &fewer, bad), CheckFailure);
    EXPECT_THROW(buildSimplifierState(g.vertices, std::vector<float>(8, 1.f), g.faces, nullptr, bad), CheckFailure);
}

// A bad face is named in the message, the first short face before any bad index, as
// the faces are checked for their size first.
TEST(Mesh_SimplifierRecords, NamesTheFirstBadFace) {
    const TestMesh g = testing::grid(3, 3);
    // A case replaces the index lists of some faces and gives the text the failure message must
    // contain.
    struct Case {
        std::vector<std::pair<size_t, std::vector<size_t>>> changes;  // face, its new indices
        const char* expected;
    };
    // In the third case face 3 has a missing vertex, but face 6 is too short and is named first.
    // In the last case four indices are not too few, so the missing vertex 99 is what fails.
    const Case cases[] = {
        {{{5, {0, 1}}}, "face 5"},
        {{{6, {0, 1, 99}}}, "face 6 refers to a missing vertex"},
        {{{3, {0, 1, 99}}, {6, {0, 1}}}, "face 6"},
        {{{2, {0, 1, 2, 99}}}, "face 2 refers to a missing vertex"},
    };
    for (const Case& c : cases) {
        Faces faces = g.faces;
        for (const auto& [f, indices] : c.changes) faces[f] = indices;
        SimplifierState s;
        try {
            buildSimplifierState(g.vertices, std::vector<float>(g.vertices.size(), 1.f), faces, nullptr, s);
            ADD_FAILURE() << "no failure for " << c.expected;
        } catch (const CheckFailure& e) {
            EXPECT_NE(e.message().find(c.expected), std::string::npos) << e.message();
        }
    }
}

// The border search runs in blocks of vertices; the lists must come out in the same
// order whatever the stripes, on a mesh with borders and several blocks.
TEST(Mesh_SimplifierRecords, BuildDoesNotDependOnTheStripes) {
    // 260 * 200 = 52000 vertices, more than the 3 * 16384 = 49152 that the test asks for below.
    TestMesh g = testing::grid(260, 200);
    // Holes, so that border edges turn up in many blocks and link back across them.
    Faces kept;
    for (size_t f = 0; f < g.faces.size(); ++f)
        if (f % 97 != 0) kept.push_back(g.faces[f]);
    g.faces = kept;
    const std::vector<float> weights(g.vertices.size(), 1.f);
    SimplifierState serial;
    // One stripe gives the serial result that the other stripe counts are compared with.
    buildSimplifierState(g.vertices, weights, g.faces, nullptr, serial, 1.0);
    ASSERT_GT(serial.vertices.size(), size_t(3 * 16384));
    for (double nstripes : {-1.0, 3.0, 8.0}) {
        SimplifierState s;
        buildSimplifierState(g.vertices, weights, g.faces, nullptr, s, nstripes);
        ASSERT_EQ(s.vertices.size(), serial.vertices.size());
        for (size_t i = 0; i < s.vertices.size(); ++i) {
            const SimplifierVertex &a = s.vertices[i], &b = serial.vertices[i];
            ASSERT_EQ(a.deleted, b.deleted) << "vertex " << i << ", " << nstripes << " stripes";
            // Lists are compared in order, not as sets: the order decides which of two equal
            // candidates wins and which triangles an edge finds first.
            ASSERT_EQ(std::vector<int>(a.neighbours.begin(), a.neighbours.end()),
                      std::vector<int>(b.neighbours.begin(), b.neighbours.end()))
                << "vertex " << i << ", " << nstripes << " stripes";
            ASSERT_EQ(std::vector<int>(a.triangles.begin(), a.triangles.end()),
                      std::vector<int>(b.triangles.begin(), b.triangles.end()))
                << "vertex " << i << ", " << nstripes << " stripes";
        }
        ASSERT_EQ(s.triangles.size(), serial.triangles.size());
        for (size_t t = 0; t < s.triangles.size(); ++t)
            // The corners only: the padding after them holds whatever the copy left.
            ASSERT_EQ(0, std::memcmp(s.triangles[t].corners, serial.triangles[t].corners, sizeof(int[3]))) << t;
    }
    // The outer rim has only 2 * (259 + 199) = 916 vertices, so passing 1000 proves that the holes
    // produced borders too.
    size_t border = 0;
    for (const auto& v : serial.vertices) border += v.isBorder();
    EXPECT_GT(border, size_t(1000));
}

TEST(Mesh_ComputeEdgeCost, FlatGridCostIsBiasTimesLengthSquaredTimesExpValence) {
    const TestMesh g = testing::grid(5, 5);
    const struct {
        float weight, bias;
    } cases[] = {{1.f, 1e-4f}, {2.f, 1e-4f}, {1.f, 0.5f}};
    for (const auto& c : cases) {
        SimplifierState s = stateOf(g, c.weight);
        computeEdgeCost(kSettings, s, 12, c.bias);  // the centre: six interior neighbours of valence 6
        // With a flat surface the crease term is 0, the length 1 and the valence 6. Bias 1e-4 and
        // weight 1 give 0.0001 * 403.43 = 0.0403, and weight 2 doubles it. The tolerance is
        // relative, since the costs span several magnitudes.
        EXPECT_NEAR(s.vertices[12].cost, c.bias * std::exp(6.f) * c.weight, 1e-6 * s.vertices[12].cost);
        ASSERT_GE(s.vertices[12].target, 0);
        // A diagonal neighbour has squared length 2 and so twice the cost, which leaves a
        // neighbour at distance 1 as the target.
        EXPECT_FLOAT_EQ(float(cv::norm(g.vertices[s.vertices[12].target] - g.vertices[12])), 1.f);
    }
}

TEST(Mesh_ComputeEdgeCost, SpecialVertices) {
    TestMesh g = testing::grid(4, 4);
    g.vertices.emplace_back(9.f, 9.f, 9.f);  // 16: no face
    SimplifierState s = stateOf(g);
    computeEdgeCost(kSettings, s, 16, 1e-4f);
    // A vertex without neighbours cannot collapse. It gets a large fixed cost and no target.
    EXPECT_EQ(s.vertices[16].cost, 1e22f);
    EXPECT_EQ(s.vertices[16].target, -1);

    // A NaN weight gives cost 0 but no target, and the neighbours are not looked at.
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
        // With weight 3 the product overflows to infinity on both sides, and equal infinities
        // compare equal.
        EXPECT_EQ(t.vertices[0].cost, std::numeric_limits<float>::max() * weight);
    }
}

TEST(Mesh_ComputeEdgeCost, CreaseRaisesTheCostAndSliverThresholdZeroNeverApplies) {
    TestMesh g = testing::grid(3, 3);
    SimplifierState flat = stateOf(g);
    computeEdgeCost(kSettings, flat, 4, 0.f);
    // The normals agree exactly, so the cost is (1 - 1) squared plus a bias of 0, times length and
    // valence: exactly 0.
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
    // The sliver measure starts at the threshold and discounts the cost only when a triangle
    // pushes it below. Two sides of a triangle are at least as long as the third, so it cannot get
    // below 0.
    EXPECT_EQ(a.vertices[4].cost, b.vertices[4].cost);
}

// Collapses a random vertex into a random neighbour when the simplifier would allow it
// (border into border, sharing exactly the edge's one or two triangles).
bool tryRandomCollapse(SimplifierState& s, std::mt19937& rng, std::vector<uint8_t>& dirty, std::vector<int>& dirtyList) {
    const int u = int(rng() % s.vertices.size());
    const auto& vu = s.vertices[u];
    // Removed and isolated vertices are skipped; returning false lets the caller draw again.
    if (vu.isRemoved() || vu.neighbours.empty()) return false;
    const int v = vu.neighbours[rng() % vu.neighbours.size()];
    const auto& vv = s.vertices[v];
    if (vu.isBorder() && !vv.isBorder()) return false;
    // Counts neighbours shared by both ends. An interior edge must have two and a border edge one,
    // the tips of its triangles; a further one would leave an edge with more than two triangles
    // after the collapse.
    size_t common = 0;
    for (int w : vu.neighbours) common += has(vv.neighbours, w);
    if (common != (vu.isBorder() ? 1u : 2u)) return false;
    collapseVertex(kSettings, s, u, v, dirty, dirtyList);
    return true;
}

// The cost as first written: every candidate in list order, every crease computed in
// full from the neighbours' triangle lists. The fast cost must agree with it exactly.
void referenceCost(const SimplifierSettings& settings, const SimplifierState& s, int ui, float bias, float& cost,
                   int& target) {
    const SimplifierVertex& u = s.vertices[ui];
    const size_t count = u.neighbours.size();
    target = -1;
    // The order of these two exits matters: an isolated vertex with a NaN weight costs 1e22, not
    // 0.
    if (count == 0) {
        cost = 1e22f;
        return;
    }
    if (std::isnan(u.weight)) {
        cost = 0.f;
        return;
    }
    // Gives the corner of triangle t at which v sits, or -1 when the triangle does not touch v.
    auto cornerOf = [&](int t, int v) {
        for (int k = 0; k < 3; ++k)
            if (s.triangles[t].corners[k] == v) return k;
        return -1;
    };
    // The modulo lets callers ask for corner c + 1 and c + 2, which are the two corners after c in
    // winding order.
    auto corner = [&](int t, int k) { return s.vertices[s.triangles[t].corners[k % 3]].position; };
    struct Edge {
        int triangle[2], corner[2], found;
    };
    // One entry per neighbour of u, holding up to two triangles at the edge between them and u's
    // corner in each.
    std::vector<Edge> edges(count, Edge{{-1, -1}, {-1, -1}, 0});
    for (size_t k = 0; k < count; ++k)
        for (int t : s.vertices[u.neighbours[k]].triangles) {
            const int c = cornerOf(t, ui);
            if (c < 0) continue;
            edges[k].triangle[edges[k].found] = t;
            edges[k].corner[edges[k].found] = c;
            // Only the first two triangles in the neighbour's list count. On edges with three or
            // four triangles the result therefore depends on list order, which the fast version
            // must follow.
            if (++edges[k].found == 2) break;
        }
    float best = std::numeric_limits<float>::max();
    int bestK = -1;
    for (size_t gk = 0; gk < count; ++gk) {
        const SimplifierVertex& g = s.vertices[u.neighbours[gk]];
        // Border vertices move only along the border, and a seam vertex moves only to another seam
        // vertex. The seam test works both ways: a vertex off the seam may not move onto it.
        if ((u.isBorder() && !g.isBorder()) || u.onSeam != g.onSeam) continue;
        float h = 1.f;
        bool counted = false, rejected = false;
        for (size_t ik = 0; ik < count && !rejected; ++ik) {
            // Neighbours that already touch g are passed over. If that leaves none, counted stays
            // false and g is no target, as on a tetrahedron.
            if (ik == gk || has(s.vertices[u.neighbours[ik]].neighbours, g.id)) continue;
            // An edge with fewer than two triangles has no crease to measure. For a border vertex
            // it still makes the candidate count, with h left at 1.
            if (edges[ik].found < 2) {
                counted |= u.isBorder();
                continue;
            }
            cv::Point3f n[2];
            for (int j = 0; j < 2 && !rejected; ++j) {
                const int t = edges[ik].triangle[j], c = edges[ik].corner[j];
                const cv::Point3f a = corner(t, c + 1), b = corner(t, c + 2);
                // The normal that the triangle would have with u moved to g: a and b stay, and g
                // takes u's corner.
                const cv::Point3f m = (b - a).cross(g.position - a);
                // Squares are summed in double and rounded to float once. The bitwise comparison
                // depends on this exact sequence.
                const float len = float(std::sqrt(double(m.x) * m.x + double(m.y) * m.y + double(m.z) * m.z));
                // A triangle squeezed to almost no area has no usable normal, so one such case
                // rules out the whole candidate.
                rejected = len < settings.epsilon;
                n[j] = m / len;
            }
            if (rejected) break;
            // Keeps the sharpest crease: the dot product is 1 when flat, 0 at a right angle and -1
            // when folded back, for which (1 - h) squared gives 0, 1 and 4.
            h = std::min(h, n[0].dot(n[1]));
            counted = true;
        }
        if (rejected || !counted) continue;
        float valence = 0.f;
        // On the border, neighbours inside count double to make up for the missing half of the
        // fan. On the straight side of a grid, two border and two interior neighbours give 1 + 1 +
        // 2 + 2 = 6, the same as inside.
        if (g.isBorder()) {
            for (int w : g.neighbours) valence += s.vertices[w].isBorder() ? 1.f : 2.f;
        } else {
            valence = float(g.neighbours.size());
        }
        const cv::Point3f d = u.position - g.position;
        const float len = float(std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z));
        const float c = ((1.f - h) * (1.f - h) + bias) * (len * len) * std::exp(valence);
        // Strictly less, so the first of several equal candidates in list order stays. Flat grids
        // have many such ties.
        if (c < best) {
            best = c;
            bestK = int(gk);
        }
    }
    // Without a candidate this is the largest float times the weight, which may overflow to
    // infinity, and the target stays -1.
    cost = best * u.weight;
    if (bestK < 0) return;
    target = u.neighbours[bestK];
    const Edge& e = edges[bestK];
    if (settings.disableSliverPriority || e.found < 2) return;
    float m = settings.sliverThreshold;
    for (int j = 0; j < 2; ++j) {
        const cv::Point3f a1 = corner(e.triangle[j], e.corner[j] + 1), a2 = corner(e.triangle[j], e.corner[j] + 2);
        // Compares the two sides meeting at u with the side opposite. An equilateral triangle
        // gives 2 - 1 = 1, and sides 0.6 and 0.6 over a base of 1 give 0.2. With u almost on the
        // base it nears 0.
        m = std::min(m, float((cv::norm(u.position - a2) + cv::norm(u.position - a1)) / cv::norm(a1 - a2) - 1.0));
    }
    // A thin triangle scales the cost down so that it goes sooner: with a threshold of 0.3, a
    // measure of 0.2 leaves a fifth of the cost. epsilon keeps the factor above 0.
    if (m < settings.sliverThreshold) cost = std::max(m, settings.epsilon) * cost;
}

// Tells 0 from -0 and accepts equal NaNs, which a comparison with == would not.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Irregular fixtures: a jittered sphere with holes (borders), weights of 1 to 5 and
// one NaN; a grid with a UV seam; a flat grid, where equal costs are everywhere; a
// sphere with repeated faces and a fin (edges with three and four triangles).
struct CostFixture {
    const char* name;
    TestMesh mesh;
    std::vector<float> weights;
    std::vector<std::vector<cv::Point2d>> uv;
};

std::vector<CostFixture> costFixtures() {
    // One generator feeds the fixtures in turn, so adding a draw early on changes the random
    // values of the later ones.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> jitter(-0.03f, 0.03f), weight(1.f, 5.f);
    std::vector<CostFixture> out;

    TestMesh holed = testing::icosphere(3);
    for (auto& p : holed.vertices) p *= 1.f + jitter(rng);
    Faces kept;
    for (size_t f = 0; f < holed.faces.size(); ++f)
        if (f % 37 != 3) kept.push_back(holed.faces[f]);
    holed.faces = kept;
    std::vector<float> w(holed.vertices.size());
    for (auto& x : w) x = weight(rng);
    // One vertex takes the NaN path while its neighbours still use it as an ordinary candidate.
    w[7] = NAN;
    out.push_back({"holed sphere", holed, w, {}});

    TestMesh g = testing::grid(12, 9);
    for (auto& p : g.vertices) p.z = jitter(rng);
    std::vector<std::vector<cv::Point2d>> uv;
    for (const auto& f : g.faces) {
        const bool left = g.vertices[f[0]].x + g.vertices[f[1]].x + g.vertices[f[2]].x < 15.f;
        uv.emplace_back();
        for (size_t v : f) uv.back().emplace_back(g.vertices[v].x + (left ? 0 : 100), g.vertices[v].y);
    }
    out.push_back({"seamed grid", g, std::vector<float>(g.vertices.size(), 1.f), uv});
    const TestMesh flat = testing::grid(9, 8);
    out.push_back({"flat grid", flat, std::vector<float>(flat.vertices.size(), 1.f), {}});

    TestMesh fin = testing::icosphere(2);
    // The count is taken before faces are appended, so the loop below ends after repeating 36 of
    // the 320.
    const size_t faces = fin.faces.size();
    for (size_t f = 0; f < faces; f += 9) fin.faces.push_back(fin.faces[f]);
    fin.vertices.emplace_back(2.f, 0.f, 0.f);
    // Hangs a triangle on an edge that already belongs to face 1, with the new far vertex as its
    // tip.
    fin.faces.push_back({fin.faces[1][0], fin.faces[1][1], fin.vertices.size() - 1});
    out.push_back({"non-manifold sphere", fin, std::vector<float>(fin.vertices.size(), 1.f), {}});

    // Two apexes over a jittered ring: fans of 12 (a list out of place) and of 40 (more
    // neighbours than the cost's bit masks hold).
    for (size_t ring : {size_t(12), size_t(40)}) {
        TestMesh cone;
        for (size_t k = 0; k < ring; ++k) {
            const float a = float(2 * M_PI * double(k) / double(ring));
            cone.vertices.emplace_back(std::cos(a) * (1.f + jitter(rng)), std::sin(a), jitter(rng));
        }
        // The apexes get indices ring and ring + 1, right after the ring vertices 0 to ring - 1.
        cone.vertices.emplace_back(0.f, 0.f, 1.f);
        cone.vertices.emplace_back(0.f, 0.f, -1.f);
        for (size_t k = 0; k < ring; ++k) {
            const size_t next = (k + 1) % ring;
            cone.faces.push_back({k, next, ring});
            // The lower apex takes the ring edge in reverse, so both triangles at that edge are
            // wound consistently.
            cone.faces.push_back({next, k, ring + 1});
        }
        out.push_back({ring == 12 ? "bicone of 12" : "bicone of 40", cone,
                       std::vector<float>(cone.vertices.size(), 1.f), {}});
    }
    return out;
}

TEST(Mesh_ComputeEdgeCost, AgreesWithTheFullComputationThroughCollapses) {
    // settings[c] is used with biases[c]: no sliver priority at 1e-4, slivers below 0.3 with no
    // bias, and no sliver priority at 0.5.
    const SimplifierSettings settings[] = {kSettings, SimplifierSettings(false, 0.3f, 1), SimplifierSettings(true, 0.f, 1)};
    const float biases[] = {1e-4f, 0.f, 0.5f};
    for (const CostFixture& fixture : costFixtures()) {
        SimplifierState s;
        buildSimplifierState(fixture.mesh.vertices, fixture.weights, fixture.mesh.faces,
                             fixture.uv.empty() ? nullptr : &fixture.uv, s);
        std::vector<uint8_t> dirty(s.vertices.size(), 0);
        std::vector<int> dirtyList;
        std::mt19937 rng(17);
        // Each round compares all vertices and then tries for eight collapses. The limit on
        // attempts ends a round on small meshes that run out of allowed collapses.
        for (int round = 0; round < 12; ++round) {
            for (int c = 0; c < 3; ++c)
                for (int v = 0; v < int(s.vertices.size()); ++v) {
                    computeEdgeCost(settings[c], s, v, biases[c]);
                    float cost;
                    int target;
                    referenceCost(settings[c], s, v, biases[c], cost, target);
                    ASSERT_TRUE(sameBits(s.vertices[v].cost, cost))
                        << fixture.name << " round " << round << " vertex " << v << ": " << s.vertices[v].cost << " vs "
                        << cost;
                    ASSERT_EQ(s.vertices[v].target, target) << fixture.name << " round " << round << " vertex " << v;
                }
            // A few allowed collapses change valences and fans for the next round.
            for (int done = 0, attempt = 0; done < 8 && attempt < 5000; ++attempt)
                done += tryRandomCollapse(s, rng, dirty, dirtyList);
        }
    }
}

// A team's cost is computed once per update, by whichever thread claims its index first;
// the others leave its slot alone, and the next update claims it afresh.
TEST(Mesh_StampedEdgeCostBody, EachIndexIsComputedOnceByWhoeverClaimsItFirst) {
    const SimplifierState s = stateOf(testing::grid(5, 5));
    const std::vector<int> list = {3, 12, 7, 18};  // from position 1 on: indices 0, 1, 2
    // Works on a copy, as computeEdgeCost stores its result in the vertex, while the shared state
    // must stay unchanged.
    auto expected = [&](int v) {
        SimplifierState copy = s;
        computeEdgeCost(kSettings, copy, v, 1e-4f);
        return SimplifierCost{copy.vertices[v].cost, copy.vertices[v].target};
    };
    SimplifierCostSlots slots;
    slots.reserve(3);
    const StampedEdgeCostBody body(kSettings, s, list, 1, 1e-4f, 5, 2, slots);
    // The first call claims and computes index 1, which is list entry 1 + 1, vertex 7. The second
    // finds it claimed and returns false.
    EXPECT_TRUE(body.runIfUnclaimed(1));
    EXPECT_FALSE(body.runIfUnclaimed(1));
    EXPECT_EQ(loadCostStamp(slots[1]), 5u);
    EXPECT_EQ(slots[1].value.cost, expected(7).cost);
    slots[1].value = {-7.f, -7};  // a second computation would overwrite it
    // Running the whole range must fill slots 0 and 2 and pass over slot 1, whose marker value -7
    // would otherwise be lost.
    body(cv::Range(0, 3));
    EXPECT_EQ(slots[1].value.cost, -7.f);
    for (int i : {0, 2}) {
        EXPECT_EQ(loadCostStamp(slots[i]), 5u);
        EXPECT_EQ(slots[i].value.cost, expected(list[1 + i]).cost);
        EXPECT_EQ(slots[i].value.target, expected(list[1 + i]).target);
    }
    EXPECT_FALSE(body.runIfUnclaimed(0));
    // A caller that will not wait for the claimer computes the same cost, slots untouched.
    const SimplifierCost mine = body.compute(1);
    EXPECT_EQ(mine.cost, expected(7).cost);
    EXPECT_EQ(mine.target, expected(7).target);
    EXPECT_EQ(slots[1].value.cost, -7.f);

    // Stamp 6 differs from the 5 left in the slots, so a new update can claim them without
    // clearing them first.
    const StampedEdgeCostBody next(kSettings, s, list, 1, 1e-4f, 6, 2, slots);
    EXPECT_TRUE(next.runIfUnclaimed(1));
    EXPECT_EQ(loadCostStamp(slots[1]), 6u);
    EXPECT_EQ(slots[1].value.cost, expected(7).cost);
    EXPECT_EQ(slots[1].value.target, expected(7).target);
}

TEST(Mesh_CollapseVertex, InteriorCollapseRemovesTheEdgesTwoTrianglesAndAveragesWeights) {
    const TestMesh sphere = testing::icosphere(1);
    SimplifierState s = stateOf(sphere, 1.f);
    // The neighbour keeps weight 1, so the average after the collapse is (3 + 1) / 2 = 2.
    s.vertices[0].weight = 3.f;
    const int v = s.vertices[0].neighbours[0];
    std::vector<uint8_t> dirty(s.vertices.size(), 0);
    std::vector<int> dirtyList;
    const size_t before = std::count_if(s.triangles.begin(), s.triangles.end(), [](auto& t) { return !t.isRemoved(); });
    // Counted before the collapse, which rewrites the lists of the removed vertex.
    const size_t neighbours = s.vertices[0].neighbours.size();
    collapseVertex(kSettings, s, 0, v, dirty, dirtyList);
    const size_t after = std::count_if(s.triangles.begin(), s.triangles.end(), [](auto& t) { return !t.isRemoved(); });
    EXPECT_EQ(before - after, 2u);
    EXPECT_FLOAT_EQ(s.vertices[v].weight, 2.f);
    // Each former neighbour of the removed vertex is listed once, including the one it merged
    // into, so that its cost can be computed again.
    EXPECT_EQ(dirtyList.size(), neighbours);
    EXPECT_TRUE(s.vertices[0].isRemoved());
    // A removed vertex gets the fixed cost 1e30, above the 1e22 of an isolated one.
    EXPECT_EQ(s.vertices[0].cost, 1e30f);
    expectConsistent(s);
}

TEST(Mesh_CollapseVertex, RandomCollapsesKeepEveryRecordConsistent) {
    // One closed mesh and one with borders, so both collapse rules are exercised.
    for (const TestMesh& m : {testing::icosphere(2), testing::grid(8, 7)}) {
        SimplifierState s = stateOf(m);
        std::vector<uint8_t> dirty(s.vertices.size(), 0);
        std::vector<int> dirtyList;
        std::mt19937 rng(11);
        int collapses = 0;
        // Many draws are refused, so the attempts are capped; the count after the loop makes sure
        // that 25 collapses really happened.
        for (int attempt = 0; attempt < 20000 && collapses < 25; ++attempt) {
            if (!tryRandomCollapse(s, rng, dirty, dirtyList)) continue;
            ++collapses;
            expectConsistent(s);
            // The leading colons are needed: inside velkora, plain testing finds the project's own
            // namespace instead of gtest's.
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(collapses, 25);
    }
}

TEST(Mesh_SimplifierHeap, EqualCostsStayAndTiesDescendRight) {
    SimplifierState s;
    // The heap is filled by hand in id order, with 5 sitting above two entries of cost 2, so only
    // the root is out of place.
    s.vertices.resize(5);
    const float costs[] = {5.f, 2.f, 2.f, 7.f, 7.f};
    for (int i = 0; i < 5; ++i) {
        s.vertices[i].id = i;
        s.vertices[i].cost = costs[i];
        s.heap.push_back({costs[i], i});
        s.heapPositions.push_back(i);
    }
    auto ids = [&] {
        std::vector<int> out;
        for (const auto& e : s.heap) out.push_back(e.id);
        return out;
    };
    siftDown(s, 0);  // children 1 and 2 tie: the right one rises
    // Entry 0 moves to slot 2, whose children would be slots 5 and 6; the heap has five entries,
    // so it stops there.
    EXPECT_EQ(ids(), (std::vector<int>{2, 1, 0, 3, 4}));
    EXPECT_FALSE(siftUp(s, 1));  // equal to its parent: stays
    s.vertices[4].cost = 1.f;    // the moved entry's cost comes from its vertex
    // Cost 1 beats both entries of cost 2 on the way, so the entry climbs from slot 4 through slot
    // 1 to the root.
    EXPECT_TRUE(siftUp(s, 4));
    EXPECT_EQ(s.heap[0].id, 4);
    // After the moves the position map and the copied costs must match again for every vertex, the
    // ones pushed aside included.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.heap[s.heapPositions[i]].id, i);
        EXPECT_EQ(s.heap[s.heapPositions[i]].cost, s.vertices[i].cost);
    }
}

}  // namespace
}  // namespace velkora
