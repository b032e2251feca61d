/*
 * Turns closed vertex loops into mesh triangles and holds the table of segments for a cell face.
 * Planning only chooses triangles, as positions within the loop, or reports that a centre vertex
 * is needed; committing then maps those positions to mesh indices and appends them. Loops of five
 * or more points go through a cached search for the least total area, while quads compare their
 * two splits directly.
 */
#include "velkora/poisson/iso_polygons.h"

#include <cmath>

#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {
namespace {

// Each entry holds a segment count and then directed pairs of edge numbers; pairs beyond the count
// are filler. Where an index and its complement have one segment each, the direction is reversed:
// 1 gives 1 to 0 and 14 gives 0 to 1.
const SquareSegments kSquareSegments[16] = {
    {0, {{0, 0}, {0, 0}}}, {1, {{1, 0}, {0, 0}}}, {1, {{0, 2}, {0, 0}}}, {1, {{1, 2}, {0, 0}}},
    {1, {{3, 1}, {0, 0}}}, {1, {{3, 0}, {0, 0}}}, {2, {{0, 1}, {3, 2}}}, {1, {{3, 2}, {0, 0}}},
    {1, {{2, 3}, {0, 0}}}, {2, {{1, 3}, {2, 0}}}, {1, {{0, 3}, {0, 0}}}, {1, {{1, 3}, {0, 0}}},
    {1, {{2, 1}, {0, 0}}}, {1, {{2, 0}, {0, 0}}}, {1, {{0, 1}, {0, 0}}}, {0, {{0, 0}, {0, 0}}},
};

// Uses |u|²|v|² - (u·v)² = |u×v|², which is four times the squared area. Legs of 2 and 3 at a
// right angle give 36 / 4 = 9, the square of area 3.
float squaredArea(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c) {
    const cv::Point3f u = b - a, v = c - a;
    const float uv = u.dot(v);
    return (u.dot(u) * v.dot(v) - uv * uv) / 4.f;
}

float area(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c) {
    const float s = squaredArea(a, b, c);
    // Rounding can push a sliver's value just below zero, where the square root would be NaN.
    return s < 0 ? 0.f : std::sqrt(s);
}

// Least-area triangulation of n >= 5 points: sub-chain costs computed on
// demand and cached, a candidate dropped once its partial sum is worse.
class MinAreaTriangulator {
public:
    explicit MinAreaTriangulator(const std::vector<cv::Point3f>& p)
        : p_(p), n_(static_cast<int>(p.size())), cost_(size_t(n_) * size_t(n_), -1.f), split_(size_t(n_) * size_t(n_), -1) {}

    std::vector<std::array<int, 3>> run() {
        cost(1, 0);
        std::vector<std::array<int, 3>> out;
        readOut(1, 0, out);
        return out;
    }

private:
    // Least area for the chain from i forward to j, wrapping past the end: with n = 5, cost(1, 0)
    // covers points 1 to 5, the whole loop. Dropping a candidate early is sound because areas only
    // add to the sum. A cached -1 means not computed yet.
    float cost(int i, int j) {
        const int jj = j < i ? j + n_ : j;
        if (jj == i || jj == i + 1) return 0.f;
        const size_t at = size_t(i) * size_t(n_) + size_t(j % n_);
        if (cost_[at] >= 0) return cost_[at];
        float best = -1.f;
        int bestK = -1;
        for (int k = i + 1; k < jj; ++k) {
            const int km = k % n_;
            float t = area(p_[size_t(i)], p_[size_t(km)], p_[size_t(j % n_)]);
            if (best >= 0 && t > best) continue;
            t += cost(i, km);
            if (best >= 0 && t > best) continue;
            t += cost(km, j % n_);
            if (best < 0 || t < best) {
                best = t;
                bestK = km;
            }
        }
        cost_[at] = best;
        split_[at] = bestK;
        return best;
    }

    // Emits the triangle at the split, recurses into i to k and loops on k to j. For n = 5 with
    // splits 3, 2 and 4 this gives (1, 3, 0), (1, 2, 3), (3, 4, 0).
    void readOut(int i, int j, std::vector<std::array<int, 3>>& out) const {
        while (true) {
            const int jj = j < i ? j + n_ : j;
            if (jj == i || jj == i + 1) return;
            const int k = split_[size_t(i) * size_t(n_) + size_t(j % n_)];
            if (k < 0) return;
            out.push_back({i, k, j % n_});
            readOut(i, k, out);
            i = k;
        }
    }

    const std::vector<cv::Point3f>& p_;
    int n_;
    std::vector<float> cost_;
    std::vector<int> split_;
};

}  // namespace

const SquareSegments& squareSegments(int faceIndex) { return kSquareSegments[faceIndex & 15]; }

namespace {

// Of the splits A = (0, 1, 2), (2, 3, 0) and B = (0, 1, 3), (3, 1, 2): B when
// A's squared areas sum to more.
bool quadSplitB(const cv::Point3f& p0, const cv::Point3f& p1, const cv::Point3f& p2, const cv::Point3f& p3) {
    return squaredArea(p0, p1, p2) + squaredArea(p2, p3, p0) > squaredArea(p0, p1, p3) + squaredArea(p3, p1, p2);
}

}  // namespace

std::vector<std::array<int, 3>> minAreaTriangulation(const std::vector<cv::Point3f>& p) {
    const size_t n = p.size();
    if (n < 3) return {};
    if (n == 3) return {{0, 1, 2}};
    if (n == 4) {
        if (quadSplitB(p[0], p[1], p[2], p[3])) return {{0, 1, 3}, {3, 1, 2}};
        return {{0, 1, 2}, {2, 3, 0}};
    }
    return MinAreaTriangulator(p).run();
}

// Returns true, with no triangles added, when the loop needs a centre vertex. Triangles come out
// in reverse loop order, so split (0, 1, 2) is stored as (2, 1, 0).
bool planIsoPolygon(const std::pair<int, cv::Point3f>* polygon, int n, std::vector<std::array<int, 3>>& triangles) {
    if (n < 3) return false;
    if (n == 3) {
        triangles.push_back({2, 1, 0});
        return false;
    }
    // Two loop vertices on one face of the cell (an equal coordinate) must not
    // be joined by a diagonal: the cell across that face may join them too.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i == j || (i + 1) % n == j || (j + 1) % n == i) continue;
            const cv::Point3f &a = polygon[i].second, &b = polygon[j].second;
            if (a.x == b.x || a.y == b.y || a.z == b.z) return true;
        }
    if (n == 4) {
        if (quadSplitB(polygon[0].second, polygon[1].second, polygon[2].second, polygon[3].second)) {
            triangles.push_back({3, 1, 0});
            triangles.push_back({2, 1, 3});
        } else {
            triangles.push_back({2, 1, 0});
            triangles.push_back({0, 3, 2});
        }
        return false;
    }
    std::vector<cv::Point3f> points(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) points[size_t(i)] = polygon[i].second;
    for (const auto& t : minAreaTriangulation(points)) triangles.push_back({t[2], t[1], t[0]});
    return false;
}

// Returns the number of triangles for n >= 3, or -1 with the mesh untouched when a centre vertex
// is needed but barycentreNow is false. A fan yields n triangles, a plain split n - 2.
int commitIsoPolygon(CoredVectorMeshData& mesh, const std::pair<int, cv::Point3f>* polygon, int n, bool barycentre,
                     const std::array<int, 3>* triangles, int triangleCount, int& nextVertexIndex, bool barycentreNow) {
    if (n < 3) return n - 2;
    if (barycentre) {
        if (!barycentreNow) return -1;
        cv::Point3f c(0, 0, 0);
        for (int i = 0; i < n; ++i) c += polygon[i].second;
        c /= static_cast<float>(n);
        const int k = mesh.appendVertex(c);
        ++nextVertexIndex;
        for (int i = 0; i < n; ++i) mesh.appendPolygon({polygon[i].first, k, polygon[(i + 1) % n].first});
        // Runs each loop edge from i + 1 back to i, matching the reversed winding of the planned
        // triangles.
        return n;
    }
    if (triangleCount != n - 2)
        raisePoissonErrorf("[ERROR] Minimal area triangulation failed: %d != %d\n", triangleCount, n - 2);
    for (int t = 0; t < triangleCount; ++t)
        mesh.appendPolygon({polygon[triangles[t][0]].first, polygon[triangles[t][1]].first, polygon[triangles[t][2]].first});
    return n - 2;
}

int addIsoPolygon(CoredVectorMeshData& mesh, const IsoPolygon& polygon, int& nextVertexIndex, bool barycentreNow) {
    std::vector<std::array<int, 3>> triangles;
    const int n = static_cast<int>(polygon.size());
    const bool barycentre = planIsoPolygon(polygon.data(), n, triangles);
    return commitIsoPolygon(mesh, polygon.data(), n, barycentre, triangles.data(), static_cast<int>(triangles.size()),
                            nextVertexIndex, barycentreNow);
}

}  // namespace velkora::poisson
