/*
 * Tests the search for the nearest vertex and the closest surface point, using exhaustive scans on
 * random queries and small shapes worked out by hand. Each finder is given pointers to its data,
 * then built, and only then queried. A surface query picks the nearest vertex first and measures
 * just the faces around it. A search without a result reports the size of the list as its index
 * and NaN as its point, while bad input raises CheckFailure.
 */
#include "velkora/morph/closest_point_finder.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The finder holds pointers to the vectors of m, and the returned one still points there, so the
// mesh must outlive it.
ClosestPointFinder makeFinder(const Mesh& m) {
    ClosestPointFinder f;
    f.vertices = &m.vertices;
    f.faces = &m.faces;
    f.buildClosestPointFinder();
    return f;
}

float dist(const cv::Point3f& a, const cv::Point3f& b) { return static_cast<float>(cv::norm(a - b)); }

// Queries reach 1.2 while the points stay within 1, so some can fall outside the cloud. Distances
// are compared rather than indices, since two equally near vertices are both right.
TEST(ClosestPointFinder, NearestVertexEqualsBruteForce) {
    cv::RNG rng(42);
    std::vector<cv::Point3f> points(10000);
    for (auto& p : points) p = {rng.uniform(-1.f, 1.f), rng.uniform(-1.f, 1.f), rng.uniform(-1.f, 1.f)};
    ClosestPointFinder f;
    f.vertices = &points;
    f.buildClosestPointFinder();
    for (int q = 0; q < 1000; ++q) {
        const cv::Point3f p(rng.uniform(-1.2f, 1.2f), rng.uniform(-1.2f, 1.2f), rng.uniform(-1.2f, 1.2f));
        float best = kInf;
        for (const auto& v : points) best = std::min(best, dist(p, v));
        const size_t got = f.findNearestVertex(p);
        // The index equals points.size() when nothing is found, so the test has to stop here
        // before points[got] reads past the end.
        ASSERT_LT(got, points.size());
        EXPECT_FLOAT_EQ(dist(p, points[got]), best);
    }
}

// Agreement with the full scan relies on a fine, even mesh, where the closest face touches the
// nearest vertex. On uneven meshes the two can differ, as a later test shows.
TEST(ClosestPointFinder, ClosestPointOnFineSphereEqualsBruteForce) {
    const Mesh sphere = testing::icosphere(4);
    const ClosestPointFinder f = makeFinder(sphere);
    cv::RNG rng(7);
    for (int q = 0; q < 1000; ++q) {
        cv::Point3f dir(rng.gaussian(1.0), rng.gaussian(1.0), rng.gaussian(1.0));
        const cv::Point3f p = dir * (rng.uniform(0.8f, 1.3f) / static_cast<float>(cv::norm(dir)));
        float best = kInf;
        for (const auto& face : sphere.faces) best = std::min(best, closestPointOnFace(p, sphere.vertices, face));
        size_t face = 0;
        const cv::Point3f got = f.findClosestPoint(p, &face);
        ASSERT_LT(face, sphere.faces.size());
        EXPECT_NEAR(dist(p, got), best, 1e-6);
    }
}

TEST(ClosestPointFinder, MissingResultsAreImpossibleValues) {
    Mesh m = testing::planeGrid(2, 2, 1.f);
    m.vertices.emplace_back(10.f, 10.f, 0.f);  // isolated vertex
    const ClosestPointFinder f = makeFinder(m);

    EXPECT_EQ(f.findNearestVertex({kNaN, 0, 0}), m.vertices.size());
    size_t face = 0;
    EXPECT_TRUE(std::isnan(f.findClosestPoint({0, kNaN, 0}, &face).x));
    EXPECT_EQ(face, m.faces.size());
    // Nearest vertex without faces: no point.
    EXPECT_TRUE(std::isnan(f.findClosestPoint({10.1f, 10.f, 0.5f}, &face).z));
    EXPECT_EQ(face, m.faces.size());
    // An infinite coordinate is searched like any point; when every distance is infinite no
    // vertex is nearer than another, and the answer is "none" instead of a read past the result.
    EXPECT_EQ(f.findNearestVertex({kInf, 0, 0}), m.vertices.size());
    EXPECT_TRUE(std::isnan(f.findClosestPoint({kInf, 0, 0}, &face).x));
    EXPECT_EQ(face, m.faces.size());

    std::vector<std::vector<size_t>> noFaces;
    ClosestPointFinder verticesOnly;
    verticesOnly.vertices = &m.vertices;
    verticesOnly.faces = &noFaces;
    verticesOnly.buildClosestPointFinder();
    EXPECT_TRUE(std::isnan(verticesOnly.findClosestPoint({0.2f, 0.2f, 1.f}, &face).x));
    // The face count is 0 here, so 0 means "no face"; a caller has to compare with faces.size() to
    // tell it from the first face.
    EXPECT_EQ(face, 0u);
}

TEST(ClosestPointFinder, TriangleCasesAndTies) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    const std::vector<size_t> tri = {0, 1, 2};
    struct Case {
        const char* what;
        cv::Point3f query, expect;
        float distance;
    } cases[] = {
        {"above the inside: projection", {0.2f, 0.2f, 0.5f}, {0.2f, 0.2f, 0}, 0.5f},
        {"projection on an edge: edge point", {0.5f, 0, 0.3f}, {0.5f, 0, 0}, 0.3f},
        {"projection on a corner", {0, 0, 2.f}, {0, 0, 0}, 2.f},
        {"outside beyond an edge", {0.5f, -1.f, 0}, {0.5f, 0, 0}, 1.f},
        {"outside beyond a corner", {2.f, -1.f, 0}, {1, 0, 0}, std::sqrt(2.f)},
    };
    for (const Case& c : cases) {
        cv::Point3f got;
        const float d = closestPointOnFace(c.query, v, tri, &got);
        EXPECT_NEAR(d, c.distance, 1e-6) << c.what;
        EXPECT_NEAR(dist(got, c.expect), 0.f, 1e-6) << c.what;
    }
    // Zero-length edge (A, B): the triangle gives NaN and never wins.
    const std::vector<size_t> degenerate = {0, 3, 2};
    cv::Point3f got;
    EXPECT_TRUE(std::isnan(closestPointOnFace({0.5f, 0.5f, 1.f}, v, degenerate, &got)) || std::isnan(got.x));
}

TEST(ClosestPointFinder, EqualFacesReportTheLowerIndex) {
    // Two coincident triangles around every vertex: the first one wins.
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // The second face is the first one wound the other way, so both are at distance 1 from the
    // query and the list order decides.
    m.faces = {{0, 1, 2}, {0, 2, 1}};
    const ClosestPointFinder f = makeFinder(m);
    size_t face = 9;
    f.findClosestPoint({0.1f, 0.1f, 1.f}, &face);
    EXPECT_EQ(face, 0u);
}

TEST(ClosestPointFinder, OnlyFacesAroundTheNearestVertexCount) {
    // A far-away vertex is nearest, but the closest surface lies on a face not touching it.
    Mesh m;
    m.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {5, 5, 1.2f}, {6, 5, 1.2f}, {5, 6, 1.2f}};
    m.faces = {{0, 1, 2}, {3, 4, 5}};
    const ClosestPointFinder f = makeFinder(m);
    size_t face = 9;
    // The query lies 0.5 above the large triangle, yet the answer is on the small one about 2.9
    // away, since no other face touches vertex 3.
    const cv::Point3f p = f.findClosestPoint({3, 3, 0.5f}, &face);
    // Nearest vertex is 3 (distance ~2.9) rather than 0 (~4.3); the plane below is not searched.
    EXPECT_EQ(face, 1u);
    EXPECT_NEAR(p.z, 1.2f, 1e-6);
}

TEST(ClosestPointFinder, BadMeshesAreRefused) {
    Mesh quad;
    quad.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    quad.faces = {{0, 1, 2, 3}};
    // A face with four corners passes the build and is refused only when a surface query reaches
    // it.
    const ClosestPointFinder f = makeFinder(quad);
    EXPECT_THROW(f.findClosestPoint({0.5f, 0.5f, 1.f}), CheckFailure);

    Mesh broken;
    broken.vertices = {{0, 0, 0}};
    broken.faces = {{0, 1, 2}};
    EXPECT_THROW(makeFinder(broken), CheckFailure);

    Mesh empty;
    const ClosestPointFinder e = makeFinder(empty);
    EXPECT_THROW(e.findNearestVertex({0, 0, 0}), CheckFailure);
    EXPECT_THROW(e.findClosestPoint({0, 0, 0}), CheckFailure);
}

// The position along the segment is clamped to 0..1: x = -1 gives -0.5 and ends at a, x = 3 gives
// 1.5 and ends at b, x = 1 gives 0.5 and stays. With equal ends the length is 0 and the result is
// NaN.
TEST(ClosestPointFinder, SegmentClamp) {
    const cv::Point3f a(0, 0, 0), b(2, 0, 0);
    EXPECT_EQ(closestPointOnSegment(a, b, {-1, 1, 0}), a);
    EXPECT_EQ(closestPointOnSegment(a, b, {3, 1, 0}), b);
    EXPECT_EQ(closestPointOnSegment(a, b, {1, 5, 0}), cv::Point3f(1, 0, 0));
    EXPECT_TRUE(std::isnan(closestPointOnSegment(a, a, {1, 1, 1}).x));
}

}  // namespace
}  // namespace velkora
