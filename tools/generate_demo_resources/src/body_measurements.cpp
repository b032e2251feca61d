/*
 * Measures a triangle mesh as a tape and a scale would. measureBody takes the height from the
 * vertices' y extent, places three horizontal cuts for girthAt at fractions of it, and turns
 * enclosedVolume into a weight by a density. girthAt connects its cut through shared vertex
 * indices, so a mesh whose seams repeat vertices falls into separate pieces there. weldedFaces
 * joins such seams, but measureBody does not call it: that is left to the caller.
 */
#include "velkora/demo_resources/body_measurements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"

namespace velkora::demo {

namespace {

// Disjoint sets over indices, where a root is its own parent. Which root survives a join is
// arbitrary, so a root serves only as a key for its piece.
struct UnionFind {
    std::vector<size_t> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t(0)); }
    size_t find(size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(size_t a, size_t b) { parent[find(a)] = find(b); }
};

// Pieces closer to the trunk's axis than this (or than half again the nearest piece,
// for two legs) are inside the tape; arms hang further out.
constexpr double kTrunkReach = 0.12;

}  // namespace

// Cuts the mesh at height y, groups the crossing points into connected pieces, keeps those near
// the common centre and returns the perimeter of their convex hull, in the vertices' unit. A plane
// that crosses no edge gives 0.
double girthAt(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces, double y) {
    // A vertex on the plane counts as above it, so every crossing edge has one end on
    // each side and every crossed triangle gives exactly one segment.
    auto above = [&](size_t v) { return double(vertices[v].y) >= y; };
    std::map<std::pair<size_t, size_t>, size_t> pointOfEdge;
    std::vector<cv::Point2f> points;
    std::vector<std::pair<size_t, size_t>> segments;
    auto crossing = [&](size_t a, size_t b) {
        // Ordered ends let both triangles at an edge find the same point, which is what links
        // their segments into one piece.
        const auto key = std::minmax(a, b);
        const auto found = pointOfEdge.find(key);
        if (found != pointOfEdge.end()) return found->second;
        const cv::Point3f& p = vertices[key.first];
        const cv::Point3f& q = vertices[key.second];
        // The ends lie on different sides of the plane, so the divisor is never zero. With ends at
        // 1.0 and 1.5 and y at 1.2, t is 0.4.
        const double t = (y - p.y) / (double(q.y) - p.y);
        points.emplace_back(float(p.x + t * (q.x - p.x)), float(p.z + t * (q.z - p.z)));
        pointOfEdge.emplace(key, points.size() - 1);
        return points.size() - 1;
    };
    for (const Face& f : faces) {
        VK_CHECK_EQ(f.size(), 3u) << "girths are measured on triangles";
        for (size_t v : f) VK_CHECK_LT(v, vertices.size());
        std::vector<size_t> ends;
        for (int k = 0; k < 3; ++k)
            if (above(f[k]) != above(f[(k + 1) % 3])) ends.push_back(crossing(f[k], f[(k + 1) % 3]));
        if (ends.size() == 2) segments.emplace_back(ends[0], ends[1]);
    }
    if (points.empty()) return 0;

    UnionFind pieces(points.size());
    for (const auto& [a, b] : segments) pieces.join(a, b);
    // The mean of all crossing points, arms included, so it stays near the trunk only while the
    // arms roughly balance each other.
    cv::Point2d axis(0, 0);
    for (const cv::Point2f& p : points) axis += cv::Point2d(p.x, p.y);
    axis *= 1.0 / double(points.size());
    std::map<size_t, std::pair<cv::Point2d, size_t>> centroids;  // piece -> sum, count
    for (size_t i = 0; i < points.size(); ++i) {
        auto& c = centroids[pieces.find(i)];
        c.first += cv::Point2d(points[i].x, points[i].y);
        ++c.second;
    }
    std::map<size_t, double> reach;
    double nearest = std::numeric_limits<double>::max();
    for (const auto& [piece, c] : centroids) {
        reach[piece] = cv::norm(c.first * (1.0 / double(c.second)) - axis);
        nearest = std::min(nearest, reach[piece]);
    }
    // Never below the nearest piece's reach, so at least one piece remains for the hull. Legs at
    // 0.09 and 0.10 give a limit of 0.135 and both count; a trunk at 0.01 gives 0.12, which leaves
    // out an arm at 0.30.
    const double limit = std::max(kTrunkReach, 1.5 * nearest);
    std::vector<cv::Point2f> trunk;
    for (size_t i = 0; i < points.size(); ++i)
        if (reach[pieces.find(i)] <= limit) trunk.push_back(points[i]);
    std::vector<cv::Point2f> hull;
    // The hull spans hollows, and the gap between two legs, as a taut tape does.
    cv::convexHull(trunk, hull);
    return cv::arcLength(hull, true);
}

// Sums signed tetrahedra from the origin to each face; the parts outside the body cancel. That
// needs a closed mesh with consistent winding, though either orientation will do. For the
// tetrahedron with corners at the origin and one unit along each axis, three faces add 0 and the
// fourth adds 1, giving 1/6.
double enclosedVolume(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces) {
    double sixfold = 0;
    for (const Face& f : faces) {
        VK_CHECK_EQ(f.size(), 3u) << "volumes are measured on triangles";
        for (size_t v : f) VK_CHECK_LT(v, vertices.size());
        const cv::Point3d a(vertices[f[0]]), b(vertices[f[1]]), c(vertices[f[2]]);
        sixfold += a.dot(b.cross(c));
    }
    return std::fabs(sixfold) / 6.0;
}

// Points each corner at the first vertex with exactly the same coordinates; if vertices 0 and 2
// coincide, `same` is {0, 1, 0}. Vertices are neither removed nor renumbered, so the result still
// fits the original array.
std::vector<Face> weldedFaces(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces) {
    std::map<std::tuple<float, float, float>, size_t> first;
    std::vector<size_t> same(vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v)
        same[v] = first.emplace(std::make_tuple(vertices[v].x, vertices[v].y, vertices[v].z), v).first->second;
    std::vector<Face> welded = faces;
    for (Face& f : welded)
        for (size_t& v : f) {
            VK_CHECK_LT(v, vertices.size());
            v = same[v];
        }
    return welded;
}

BodySize measureBody(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces) {
    VK_CHECK(!vertices.empty());
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const cv::Point3f& p : vertices) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
    }
    BodySize s;
    s.height = double(high) - double(low);
    s.weight = enclosedVolume(vertices, faces) * kBodyDensity;
    // Cut heights start from the lowest vertex, so a body that does not stand at y = 0 is measured
    // at the same places.
    s.chest = girthAt(vertices, faces, low + kChestHeight * s.height);
    s.waist = girthAt(vertices, faces, low + kWaistHeight * s.height);
    s.hips = girthAt(vertices, faces, low + kHipsHeight * s.height);
    return s;
}

}  // namespace velkora::demo
