/*
 * Runs simplifyMesh on small generated meshes and checks the face counts, vertices, normals and
 * vertex ids that it returns for each level. The tests go through simplify, which turns face
 * targets into levels and gathers the outputs into one Result. Spheres serve as closed surfaces,
 * grids as open ones, and a tetrahedron as a mesh with no possible collapse. Runs with several
 * threads are compared bit for bit with a run on one thread, so a change that alters rounding or
 * order for some thread count shows up here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "test_meshes.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/mesh/mesh_simplifier.h"

namespace velkora {
namespace {

using testing::TestMesh;
using Faces = std::vector<std::vector<size_t>>;
const float kMax = std::numeric_limits<float>::max();

// The outer index of every member is the level, in the order of the targets. indices[l][k] is the
// input id of vertices[l][k], while faces refer to positions in vertices[l].
struct Result {
    std::vector<std::vector<cv::Point3f>> vertices, normals;
    std::vector<Faces> faces;
    std::vector<std::vector<size_t>> indices;
};

// Passes each target as both leading arguments of its level and asks for normals and ids every
// time. Empty weights stand for 1 per vertex, so a caller can skip them and still pass uv.
Result simplify(const TestMesh& m, const std::vector<size_t>& targets, int threads = 4,
                std::vector<float> weights = {}, const std::vector<std::vector<cv::Point2d>>* uv = nullptr) {
    if (weights.empty()) weights.assign(m.vertices.size(), 1.f);
    std::vector<SimplificationLevel> levels;
    for (size_t t : targets) levels.emplace_back(t, t, 1e-4f, kMax);
    Result r;
    simplifyMesh(SimplifierSettings(true, 0.f, threads), m.vertices, weights, m.faces, levels, r.vertices, r.faces,
                 &r.normals, &r.indices, uv);
    return r;
}

TEST(Mesh_SimplifyMesh, StopsAtOrOneBelowTheTargetAndStaysClosed) {
    const TestMesh sphere = testing::icosphere(3);  // 1280 faces
    const Result r = simplify(sphere, {500});
    ASSERT_EQ(r.faces.size(), 1u);
    const size_t f = r.faces[0].size();
    // Every collapse on a closed surface takes two faces, so 390 collapses lead from 1280 to 500.
    // One below is accepted too, because a step of two can jump over a target.
    EXPECT_TRUE(f == 500 || f == 499) << f;
    // An edge used by exactly two faces has no hole beside it, so this shows that the surface is
    // still closed.
    for (const auto& e : testing::edgeUse(r.faces[0])) EXPECT_EQ(e.second, 2);
    // Survivors in input order, at their input positions, with unit normals.
    ASSERT_EQ(r.indices[0].size(), r.vertices[0].size());
    for (size_t k = 0; k < r.indices[0].size(); ++k) {
        if (k) {
            EXPECT_LT(r.indices[0][k - 1], r.indices[0][k]);
        }
        EXPECT_EQ(r.vertices[0][k], sphere.vertices[r.indices[0][k]]);
        EXPECT_NEAR(cv::norm(r.normals[0][k]), 1.0, 1e-5);
        EXPECT_GT(r.normals[0][k].dot(r.vertices[0][k]), 0.5f);  // outward on a sphere
    }
    // Faces must be renumbered to the shortened vertex list; an input id left in them could be as
    // high as 641 here.
    for (const auto& face : r.faces[0])
        for (size_t v : face) EXPECT_LT(v, r.vertices[0].size());
}

TEST(Mesh_SimplifyMesh, TargetAtOrAboveTheFaceCountChangesNothing) {
    TestMesh sphere = testing::icosphere(1);
    sphere.vertices.emplace_back(5.f, 5.f, 5.f);  // used by no face
    // The sphere has 20 * 4 = 80 faces, so 80 tests the equal case and 1000 the one above. The
    // unused vertex must survive both, and its normal is NaN as no face gives it a direction.
    const Result r = simplify(sphere, {80, 1000});
    for (size_t l = 0; l < 2; ++l) {
        EXPECT_EQ(r.faces[l], sphere.faces);
        EXPECT_EQ(r.vertices[l], sphere.vertices);
    }
    EXPECT_TRUE(std::isnan(r.normals[0].back().x));
}

TEST(Mesh_SimplifyMesh, TetrahedronStopsWithTheMessage) {
    // No vertex of a tetrahedron has a target, which leaves its cost at the largest float times
    // its weight. Weight 1 keeps that finite and weight 2 makes it infinite; both must end the run
    // at 4 faces.
    for (float weight : {1.f, 2.f}) {
        testing::LogCapture log;
        const Result r = simplify(testing::tetrahedron(), {2}, 4, std::vector<float>(4, weight));
        EXPECT_EQ(r.faces[0].size(), 4u);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Simplification stopped!"), 1);
    }
}

TEST(Mesh_SimplifyMesh, LevelsContinueFromEachOther) {
    const TestMesh sphere = testing::icosphere(3);
    // Both levels come from one call, so the second carries on from the state the first one left.
    const Result two = simplify(sphere, {1000, 500});
    ASSERT_EQ(two.faces.size(), 2u);
    EXPECT_LE(two.faces[0].size(), 1000u);
    EXPECT_GE(two.faces[0].size(), 999u);
    EXPECT_LE(two.faces[1].size(), 500u);
    // The second level's survivors are a subset of the first level's.
    for (size_t id : two.indices[1])
        EXPECT_TRUE(std::binary_search(two.indices[0].begin(), two.indices[0].end(), id)) << id;
}

// Compares bytes because the normals may hold NaN, which is unequal to itself under ==. It also
// tells 0 from -0, which == does not.
bool sameBits(const std::vector<std::vector<cv::Point3f>>& a, const std::vector<std::vector<cv::Point3f>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t l = 0; l < a.size(); ++l)
        if (a[l].size() != b[l].size() || std::memcmp(a[l].data(), b[l].data(), a[l].size() * sizeof(cv::Point3f)))
            return false;
    return true;
}

TEST(Mesh_SimplifyMesh, ResultDoesNotDependOnTheThreadCount) {
    // Large enough for cost updates spread over threads and for several output blocks.
    const TestMesh sphere = testing::icosphere(6);  // 81920 faces, 40962 vertices
    ScopedCvThreads pool(8);
    const Result one = simplify(sphere, {20000, 3000}, 1);
    for (int threads : {2, 3, 8}) {
        const Result many = simplify(sphere, {20000, 3000}, threads);
        EXPECT_EQ(one.faces, many.faces) << threads;
        EXPECT_EQ(one.indices, many.indices) << threads;
        EXPECT_TRUE(sameBits(one.vertices, many.vertices)) << threads;
        EXPECT_TRUE(sameBits(one.normals, many.normals)) << threads;
    }
    EXPECT_EQ(cv::getNumThreads(), 8);  // the library's count is left alone
}

// Beside busy threads on half the processors the team still forms, and its helpers lose
// their cores in the middle of costs and relinks; the caller then computes such costs
// itself and goes on alone for a while.
TEST(Mesh_SimplifyMesh, ResultBesideBusyThreadsIsTheOneThreadResult) {
    const TestMesh sphere = testing::icosphere(5);  // 20480 faces
    ScopedCvThreads pool(8);
    const Result one = simplify(sphere, {6000, 2000}, 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    // hardware_concurrency may return 0, and half of 1 is 0 as well; the maximum keeps at least
    // one busy thread.
    for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency() / 2); ++k)
        busy.emplace_back([&] {
            // volatile makes every increment a real memory access, so the loop keeps its core
            // occupied.
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    Result many[2];
    for (Result& r : many) r = simplify(sphere, {6000, 2000}, 8);
    stop = true;
    for (auto& t : busy) t.join();
    for (const Result& r : many) {
        EXPECT_EQ(one.faces, r.faces);
        EXPECT_EQ(one.indices, r.indices);
        EXPECT_TRUE(sameBits(one.vertices, r.vertices));
        EXPECT_TRUE(sameBits(one.normals, r.normals));
    }
}

TEST(Mesh_SimplifyMesh, HeavierRegionKeepsMoreFaces) {
    const TestMesh sphere = testing::icosphere(4);
    std::vector<float> weights(sphere.vertices.size(), 1.f);
    // A vertex's cost is multiplied by its weight, so vertices above z = 0.5 cost five times as
    // much to remove and tend to go later.
    for (size_t i = 0; i < weights.size(); ++i)
        if (sphere.vertices[i].z > 0.5f) weights[i] = 5.f;
    // Counts faces whose centroid lies above z = 0.6, a little inside the heavy region, so that
    // faces across its rim hardly matter. The comparison adds 0 or 1.
    auto capFaces = [&](const Result& r) {
        size_t n = 0;
        for (const auto& f : r.faces[0])
            n += (r.vertices[0][f[0]].z + r.vertices[0][f[1]].z + r.vertices[0][f[2]].z) / 3.f > 0.6f;
        return n;
    };
    // Integer arithmetic: with 100 cap faces in the even run, the weighted run needs at least 151.
    EXPECT_GT(capFaces(simplify(sphere, {600}, 4, weights)), capFaces(simplify(sphere, {600})) * 3 / 2);
}

TEST(Mesh_SimplifyMesh, UvSeamsSurvive) {
    // A 12x12 grid whose column x = 5 is a seam between two UV charts.
    const TestMesh g = testing::grid(12, 12);
    std::vector<std::vector<cv::Point2d>> uv;
    for (const auto& f : g.faces) {
        // The sum of three x values is below 15 when the centroid is left of 5. Cells from 4 to 5
        // give 13 or 14, cells from 5 to 6 give 16 or 17.
        const bool left = g.vertices[f[0]].x + g.vertices[f[1]].x + g.vertices[f[2]].x < 15.f;
        uv.emplace_back();
        // The shift by 100 gives a vertex at x = 5 the u value 5 in left faces and 105 in right
        // ones, which is what makes it a seam vertex.
        for (size_t v : f) uv.back().emplace_back(g.vertices[v].x + (left ? 0 : 100), g.vertices[v].y);
    }
    // A face crosses the seam when it has corners strictly on both sides; corners exactly at x = 5
    // count for neither.
    auto crossings = [](const Result& r) {
        size_t n = 0;
        for (const auto& f : r.faces[0]) {
            bool l = false, rr = false;
            for (size_t v : f) l |= r.vertices[0][v].x < 5.f, rr |= r.vertices[0][v].x > 5.f;
            n += l && rr;
        }
        return n;
    };
    const Result seamed = simplify(g, {60}, 4, {}, &uv);
    // The bound is looser than the target of 60 because seam vertices and others may not collapse
    // into each other, which leaves fewer moves. The grid starts with 11 * 11 * 2 = 242 faces.
    EXPECT_LE(seamed.faces[0].size(), 120u);
    EXPECT_EQ(crossings(seamed), 0u);
    EXPECT_GT(crossings(simplify(g, {60})), 0u);  // without UVs the charts are joined
}

TEST(Mesh_SimplifyMesh, DegenerateInputFacesDoNotBreakTheRecords) {
    TestMesh sphere = testing::icosphere(2);
    sphere.faces.push_back({3, 3, 7});
    sphere.faces.push_back({5, 5, 5});
    // A target of 1000 is above the 322 input faces, so no collapse is needed and only the two
    // faces with repeated corners disappear.
    const Result kept = simplify(sphere, {1000});
    EXPECT_EQ(kept.faces[0].size(), 320u);  // dropped
    const Result r = simplify(sphere, {100});
    EXPECT_LE(r.faces[0].size(), 100u);
    for (const auto& e : testing::edgeUse(r.faces[0])) EXPECT_EQ(e.second, 2);
}

TEST(Mesh_SimplifyMesh, ChecksRunBeforeAnyOutput) {
    const TestMesh g = testing::grid(3, 3);
    // The one prefilled level acts as a marker: its size must still be 1 after the call with 3
    // weights for 9 vertices has thrown.
    std::vector<std::vector<cv::Point3f>> v(1, {{1, 2, 3}});
    std::vector<Faces> f;
    const std::vector<SimplificationLevel> levels = {{1, 1, 1e-4f, kMax}};
    EXPECT_THROW(simplifyMesh(SimplifierSettings(true, 0, 2), g.vertices, std::vector<float>(3, 1.f), g.faces, levels,
                              v, f),
                 CheckFailure);
    EXPECT_EQ(v.size(), 1u);
    // Two UV lists cannot match the 8 faces of a 3x3 grid.
    const std::vector<std::vector<cv::Point2d>> uv(2);
    EXPECT_THROW(simplifyMesh(SimplifierSettings(true, 0, 2), g.vertices, std::vector<float>(9, 1.f), g.faces, levels,
                              v, f, nullptr, nullptr, &uv),
                 CheckFailure);
}

}  // namespace
}  // namespace velkora
