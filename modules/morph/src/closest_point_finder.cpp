/*
 * Answers nearest-vertex and closest-surface-point queries on a mesh. The build step indexes the
 * vertices in a FLANN kd-tree and records which faces touch each vertex; a surface query finds the
 * nearest vertex first and then measures only the faces around it. Build before querying, and
 * again after vertices or faces change, since both structures describe the mesh as it was at build
 * time. The segment, triangle and face functions need no index.
 */
#include "velkora/morph/closest_point_finder.h"

#include <cmath>
#include <limits>

#include <flann/flann.hpp>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"

namespace velkora {

using namespace morph_internal;

namespace {

// Squares are formed in double because a float component such as 1e20 would overflow when squared
// in float.
double length(const cv::Point3f& v) {
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

const cv::Point3f kNaNPoint(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::quiet_NaN());

}  // namespace

void ClosestPointFinder::buildClosestPointFinder() {
    VK_CHECK(vertices != nullptr);
    static const std::vector<std::vector<size_t>> noFaces;
    const auto& fs = faces ? *faces : noFaces;
    vertexFaces.assign(vertices->size(), {});
    for (size_t f = 0; f < fs.size(); ++f) {
        for (size_t vertexIndex : fs[f]) {
            VK_CHECK(vertexIndex < vertices->size());
            auto& list = vertexFaces[vertexIndex];
            // Comparing with the last entry is enough to drop repeats: if face 2 is {4, 4, 7}, the
            // second 4 finds 2 already at the back of its list.
            if (list.empty() || list.back() != f) list.push_back(f);  // faces arrive in ascending order
        }
    }
    // Dropped before the empty check so that a mesh that has become empty does not keep its former
    // tree.
    index.reset();
    if (vertices->empty()) return;  // FLANN cannot index nothing; every query refuses an empty mesh
    // The matrix views the vertex array in place, with the size of a point as its row stride.
    flann::Matrix<float> data(const_cast<float*>(&vertices->front().x), vertices->size(), 3,
                              sizeof(cv::Point3f));
    index = std::make_shared<flann::KDTreeSingleIndex<flann::L2<float>>>(data, flann::KDTreeSingleIndexParams(15, true));
    index->buildIndex();
}

void ClosestPointFinder::requireVertices() const {
    VK_CHECK(vertices != nullptr);
    if (vertices->empty()) VK_FATAL() << "Check failed: !vertices.empty() ";
}

// Returns the vertex count, which is no valid index, when nothing is found.
size_t ClosestPointFinder::searchNearest(const cv::Point3f& point) const {
    VK_CHECK(index != nullptr) << "buildClosestPointFinder was not called";
    const float query[3] = {point.x, point.y, point.z};
    // Searched on the tree directly: the index wrapper opens a parallel region per call.
    flann::KNNSimpleResultSet<float> result(1);
    index->findNeighbors(result, query, flann::SearchParams(32, 0, true));
    size_t nearest = vertices->size();
    float dist = 0.f;
    const size_t found = result.size();
    if (found == 1) result.copy(&nearest, &dist, 1);
    return found == 1 && nearest < vertices->size() ? nearest : vertices->size();
}

size_t ClosestPointFinder::findNearestVertex(const cv::Point3f& point) const {
    requireVertices();
    // A NaN query gets the same not-found value, the vertex count, without touching the tree.
    if (hasNaN(point)) return vertices->size();
    return searchNearest(point);
}

// Gives the closest point on the faces that touch the nearest vertex. With a NaN query, or a
// nearest vertex without faces, the point is NaN and faceIndex receives the face count, so callers
// should test for that.
cv::Point3f ClosestPointFinder::findClosestPoint(const cv::Point3f& point, size_t* faceIndex) const {
    // Refused like the nearest-vertex query: an empty mesh has no surface to search.
    requireVertices();
    const size_t faceCount = faces ? faces->size() : 0;
    cv::Point3f result = kNaNPoint;
    size_t bestFace = faceCount;
    if (!hasNaN(point)) {
        const size_t v = searchNearest(point);
        float best = std::numeric_limits<float>::max();
        static const std::vector<size_t> none;
        for (size_t f : v < vertexFaces.size() ? vertexFaces[v] : none) {
            cv::Point3f candidate;
            const float d = closestPointOnFace(point, *vertices, (*faces)[f], &candidate);
            // Strict, so the first of equally distant faces wins, and a NaN distance never
            // replaces the best one.
            if (best > d) {
                best = d;
                result = candidate;
                bestFace = f;
            }
        }
    }
    if (faceIndex) *faceIndex = bestFace;
    return result;
}

cv::Point3f closestPointOnSegment(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& p) {
    const cv::Point3f ab = b - a;
    const float L = static_cast<float>(length(ab));
    const cv::Point3f u = ab * (1.f / L);
    float t = (p - a).dot(u);
    // Clamps the projection to the segment; written as negations so that a NaN t becomes 0. From
    // (0,0,0) to (2,0,0), the point (3,1,0) projects to t = 3, which is cut to L = 2 and gives the
    // end point.
    if (!(t > 0)) t = 0;
    if (!(L > t)) t = L;
    return a + u * t;
}

// The normal n must have unit length, because m is used as the distance to the plane and P as the
// foot of the perpendicular.
float closestPointOnTriangle(const cv::Point3f& point, const std::vector<cv::Point3f>& vertices,
                             const std::vector<size_t>& face, const cv::Point3f& n, cv::Point3f* closest) {
    VK_CHECK(face.size() == 3);
    const cv::Point3f& A = vertices[face[0]];
    const cv::Point3f& B = vertices[face[1]];
    const cv::Point3f& C = vertices[face[2]];
    const float m = (point - A).dot(n);
    const cv::Point3f P = point - n * m;

    const cv::Point3f N1 = (B - P).cross(B - A);
    const cv::Point3f N2 = (C - P).cross(C - B);
    const cv::Point3f N3 = (A - P).cross(A - C);
    cv::Point3f best;
    float bestDist;
    // P is inside when the three cross products point the same way, whatever the winding. For
    // (0,0), (1,0), (0,1) and P = (0.2,0.2) their z values are 0.2, 0.6 and 0.2; for P = (1,1) the
    // first two are 1 and -1. A point exactly on an edge fails the strict test and is handled by
    // the edge branch.
    if (N1.dot(N2) > 0 && N1.dot(N3) > 0) {
        best = P;
        bestDist = static_cast<float>(length(point - P));
    } else {
        best = closestPointOnSegment(A, B, P);
        // Edges are searched from P but measured from the original point, so the height above the
        // plane counts: 3 above and 4 aside give 5.
        bestDist = static_cast<float>(length(point - best));
        const cv::Point3f onBC = closestPointOnSegment(B, C, P);
        const float dBC = static_cast<float>(length(point - onBC));
        if (dBC < bestDist) {
            best = onBC;
            bestDist = dBC;
        }
        const cv::Point3f onCA = closestPointOnSegment(C, A, P);
        const float dCA = static_cast<float>(length(point - onCA));
        if (dCA < bestDist) {
            best = onCA;
            bestDist = dCA;
        }
    }
    if (closest) *closest = best;
    return bestDist;
}

float closestPointOnFace(const cv::Point3f& point, const std::vector<cv::Point3f>& vertices,
                         const std::vector<size_t>& face, cv::Point3f* closest) {
    const cv::Point3f normal = computeFaceNormal(vertices, face);
    const cv::Point3f unit = normal * static_cast<float>(1.0 / length(normal));
    return closestPointOnTriangle(point, vertices, face, unit, closest);
}

}  // namespace velkora
