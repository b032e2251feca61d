// Closest surface point queries on a 100k-vertex torus: our finder (KD-tree plus the faces
// around the nearest vertex) against CGAL's AABB tree, built and queried in the same run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>
#include <opencv2/core.hpp>

#include "bench_timer.h"
#include "velkora/morph/closest_point_finder.h"

namespace {

using velkora::bench::secondsSince;

using K = CGAL::Simple_cartesian<double>;
using Triangle = K::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, CGAL::AABB_triangle_primitive<K, Iterator>>>;

}  // namespace

int main() {
    const int rings = 317, segments = 316;  // 100172 vertices
    std::vector<cv::Point3f> vertices;
    std::vector<std::vector<size_t>> faces;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double u = 2 * CV_PI * i / rings, v = 2 * CV_PI * j / segments;
            // The tube radius ripples between 0.28 and 0.32, so the surface is not a plain torus.
            const double r = 0.3 + 0.02 * std::sin(7 * u) * std::cos(5 * v);
            vertices.emplace_back(float((1 + r * std::cos(v)) * std::cos(u)), float((1 + r * std::cos(v)) * std::sin(u)),
                                  float(r * std::sin(v)));
        }
    // Both indices wrap, so the last ring and segment join the first without duplicate vertices:
    // id(317, 0) is id(0, 0), and the largest index is id(316, 315) = 100171.
    auto id = [&](int i, int j) { return size_t((i % rings) * segments + (j % segments)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // Each grid cell is split along the diagonal from (i, j) to (i + 1, j + 1), which
            // gives 200344 triangles.
            faces.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            faces.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    // The fixed seed repeats the same queries in each run: a random vertex moved by Gaussian noise
    // of sigma 0.01 per axis.
    cv::RNG rng(1);
    std::vector<cv::Point3f> queries(100000);
    for (auto& q : queries) {
        const cv::Point3f& v = vertices[rng.uniform(0, int(vertices.size()))];
        q = v + cv::Point3f(rng.gaussian(0.01), rng.gaussian(0.01), rng.gaussian(0.01));
    }

    auto t0 = std::chrono::steady_clock::now();
    velkora::ClosestPointFinder finder;
    // The finder is given pointers, set before the build; vertices and faces must stay alive and
    // unchanged while it is queried.
    finder.vertices = &vertices;
    finder.faces = &faces;
    finder.buildClosestPointFinder();
    const double oursBuild = secondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    double oursSum = 0;
    // Summing the distances uses every result, so no query can be optimised away, and gives the
    // mean printed at the end.
    for (const auto& q : queries) oursSum += cv::norm(finder.findClosestPoint(q) - q);
    const double oursQuery = secondsSince(t0);

    t0 = std::chrono::steady_clock::now();
    // Converting the mesh to CGAL triangles counts as part of the reference's build time.
    std::vector<Triangle> triangles;
    for (const auto& f : faces) {
        const auto &a = vertices[f[0]], &b = vertices[f[1]], &c = vertices[f[2]];
        triangles.emplace_back(K::Point_3(a.x, a.y, a.z), K::Point_3(b.x, b.y, b.z), K::Point_3(c.x, c.y, c.z));
    }
    // The tree's primitives refer to the triangles through iterators, so the vector must not grow
    // or go away while the tree is in use.
    Tree tree(triangles.begin(), triangles.end());
    // Called before the clock is read, so any preparation it does counts as build time, not query
    // time.
    tree.accelerate_distance_queries();
    const double refBuild = secondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    double refSum = 0;
    // The tree returns squared distances; the root makes the sum comparable with ours.
    for (const auto& q : queries) refSum += std::sqrt(tree.squared_distance(K::Point_3(q.x, q.y, q.z)));
    const double refQuery = secondsSince(t0);

    // Time ratios are reference over ours, so above 1 means ours is faster. For the mean distance,
    // 1 is a match, and a value below 1 means our points lie farther away.
    std::printf("closest build 100k vertices: ours %.1f ms, cgal-aabb %.1f ms, ratio %.2f\n", oursBuild * 1e3,
                refBuild * 1e3, refBuild / oursBuild);
    std::printf("closest 100k queries: ours %.1f ms, cgal-aabb %.1f ms, ratio %.2f\n", oursQuery * 1e3,
                refQuery * 1e3, refQuery / oursQuery);
    // The local search may miss a closer face away from the nearest vertex: mean distance shows how much.
    std::printf("closest mean distance: ours %.6f units, cgal-aabb %.6f units, ratio %.4f\n", oursSum / queries.size(),
                refSum / queries.size(), refSum / oursSum);
    return 0;
}
