#include "velkora/poisson/iso_polygons.h"

#include <cmath>

#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {
namespace {

const SquareSegments kSquareSegments[16] = {
    {0, {{0, 0}, {0, 0}}}, {1, {{1, 0}, {0, 0}}}, {1, {{0, 2}, {0, 0}}}, {1, {{1, 2}, {0, 0}}},
    {1, {{3, 1}, {0, 0}}}, {1, {{3, 0}, {0, 0}}}, {2, {{0, 1}, {3, 2}}}, {1, {{3, 2}, {0, 0}}},
    {1, {{2, 3}, {0, 0}}}, {2, {{1, 3}, {2, 0}}}, {1, {{0, 3}, {0, 0}}}, {1, {{1, 3}, {0, 0}}},
    {1, {{2, 1}, {0, 0}}}, {1, {{2, 0}, {0, 0}}}, {1, {{0, 1}, {0, 0}}}, {0, {{0, 0}, {0, 0}}},
};

float squaredArea(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c) {
    const cv::Point3f u = b - a, v = c - a;
    const float uv = u.dot(v);
    return (u.dot(u) * v.dot(v) - uv * uv) / 4.f;
}

float area(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c) {
    const float s = squaredArea(a, b, c);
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

std::vector<std::array<int, 3>> minAreaTriangulation(const std::vector<cv::Point3f>& p) {
    const size_t n = p.size();
    if (n < 3) return {};
    if (n == 3) return {{0, 1, 2}};
    if (n == 4) {
        const float a = squaredArea(p[0], p[1], p[2]) + squaredArea(p[2], p[3], p[0]);
        const float b = squaredArea(p[0], p[1], p[3]) + squaredArea(p[3], p[1], p[2]);
        if (a > b) return {{0, 1, 3}, {3, 1, 2}};
        return {{0, 1, 2}, {2, 3, 0}};
    }
    return MinAreaTriangulator(p).run();
}

IsoPolygonPlan planIsoPolygon(const IsoPolygon& polygon) {
    IsoPolygonPlan plan;
    const int n = static_cast<int>(polygon.size());
    if (n < 3) return plan;
    if (n == 3) {
        plan.triangles.push_back({2, 1, 0});
        return plan;
    }
    // Two loop vertices on one face of the cell (an equal coordinate) must not
    // be joined by a diagonal: the cell across that face may join them too.
    for (int i = 0; i < n && !plan.barycentre; ++i)
        for (int j = 0; j < n && !plan.barycentre; ++j) {
            if (i == j || (i + 1) % n == j || (j + 1) % n == i) continue;
            const cv::Point3f &a = polygon[size_t(i)].second, &b = polygon[size_t(j)].second;
            plan.barycentre = a.x == b.x || a.y == b.y || a.z == b.z;
        }
    if (plan.barycentre) return plan;
    std::vector<cv::Point3f> points(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) points[size_t(i)] = polygon[size_t(i)].second;
    for (const auto& t : minAreaTriangulation(points)) plan.triangles.push_back({t[2], t[1], t[0]});
    return plan;
}

int commitIsoPolygon(CoredVectorMeshData& mesh, const IsoPolygon& polygon, const IsoPolygonPlan& plan, int& nextVertexIndex,
                     bool barycentreNow) {
    const int n = static_cast<int>(polygon.size());
    if (n < 3) return n - 2;
    if (plan.barycentre) {
        if (!barycentreNow) return -1;
        cv::Point3f c(0, 0, 0);
        for (const auto& v : polygon) c += v.second;
        c /= static_cast<float>(n);
        const int k = mesh.appendVertex(c);
        ++nextVertexIndex;
        for (int i = 0; i < n; ++i) mesh.appendPolygon({polygon[size_t(i)].first, k, polygon[size_t((i + 1) % n)].first});
        return n;
    }
    if (static_cast<int>(plan.triangles.size()) != n - 2)
        raisePoissonErrorf("[ERROR] Minimal area triangulation failed: %d != %d\n", static_cast<int>(plan.triangles.size()), n - 2);
    for (const auto& t : plan.triangles)
        mesh.appendPolygon({polygon[size_t(t[0])].first, polygon[size_t(t[1])].first, polygon[size_t(t[2])].first});
    return n - 2;
}

int addIsoPolygon(CoredVectorMeshData& mesh, const IsoPolygon& polygon, int& nextVertexIndex, bool barycentreNow) {
    return commitIsoPolygon(mesh, polygon, planIsoPolygon(polygon), nextVertexIndex, barycentreNow);
}

}  // namespace velkora::poisson
