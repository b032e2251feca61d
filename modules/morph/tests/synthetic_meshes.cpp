/*
 * Generates the test meshes from formulas alone, so equal arguments give equal vertices and faces
 * in the same order. The sphere comes from splitting an icosahedron and the ellipsoid rescales it,
 * while the tube and the grid lay out vertices row by row and index them through a small id
 * function. Only the tube fills in UVs; callers of the others add their own.
 */
#include "synthetic_meshes.h"

#include <cmath>
#include <map>


#include <opencv2/calib3d.hpp>

namespace velkora::testing {

// Each split turns one face into four, giving 20 * 4^n faces and 10 * 4^n + 2 vertices: 1280 and
// 642 for n = 3.
Mesh icosphere(int subdivisions, float radius) {
    const float t = (1.f + std::sqrt(5.f)) / 2.f;
    std::vector<cv::Point3f> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::vector<size_t>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                          {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                          {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                          {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (int s = 0; s < subdivisions; ++s) {
        std::map<std::pair<size_t, size_t>, size_t> mid;
        auto midpoint = [&](size_t a, size_t b) {
            // Sorting the ends gives an edge the same key from both of its triangles, so they
            // share one midpoint vertex and the surface stays closed.
            const auto key = std::minmax(a, b);
            const auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            v.push_back((v[a] + v[b]) * 0.5f);
            return mid[key] = v.size() - 1;
        };
        std::vector<std::vector<size_t>> next;
        for (const auto& tri : f) {
            const size_t a = midpoint(tri[0], tri[1]), b = midpoint(tri[1], tri[2]), c = midpoint(tri[2], tri[0]);
            // The three corner triangles and the middle one keep the winding of the parent face.
            next.push_back({tri[0], a, c});
            next.push_back({tri[1], b, a});
            next.push_back({tri[2], c, b});
            next.push_back({a, b, c});
        }
        f.swap(next);
    }
    // Midpoints lie on the flat icosahedron faces until here; the projection onto the sphere
    // happens once, after the last split.
    for (auto& p : v) p *= radius / static_cast<float>(cv::norm(p));
    Mesh m;
    m.vertices = std::move(v);
    m.faces = std::move(f);
    return m;
}

Mesh ellipsoid(int subdivisions, float a, float b, float c) {
    Mesh m = icosphere(subdivisions);
    for (auto& p : m.vertices) p = {p.x * a, p.y * b, p.z * c};
    return m;
}

Mesh tubeBody(int rings, int segments, float radius, float height) {
    Mesh m;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const float phi = 2.f * float(CV_PI) * s / segments;
            m.vertices.emplace_back(radius * std::cos(phi), height * r / rings, radius * std::sin(phi));
        }
    // The modulo joins the last column to the first, while uv does not wrap: with 8 segments, s +
    // 1 = 8 reuses the vertices of column 0 but gets u = 1, so the seam's faces do not run
    // backwards across the texture.
    auto id = [segments](int r, int s) { return static_cast<size_t>(r * segments + (s % segments)); };
    auto uv = [rings, segments](int r, int s) { return cv::Point2d(double(s) / segments, double(r) / rings); };
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            m.faces.push_back({id(r, s), id(r + 1, s), id(r, s + 1)});
            // Pushed in step with faces, so that entry i holds the corners of face i in the same
            // order.
            m.parametrization.uvMapping.push_back({uv(r, s), uv(r + 1, s), uv(r, s + 1)});
            m.faces.push_back({id(r, s + 1), id(r + 1, s), id(r + 1, s + 1)});
            m.parametrization.uvMapping.push_back({uv(r, s + 1), uv(r + 1, s), uv(r + 1, s + 1)});
        }
    return m;
}

std::vector<cv::Point3f> similarity(const std::vector<cv::Point3f>& points, float s, const cv::Vec3d& rvec,
                                    const cv::Point3f& t) {
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    std::vector<cv::Point3f> out;
    for (const auto& p : points) {
        const cv::Vec3d q = R * cv::Vec3d(p.x * s, p.y * s, p.z * s);
        out.emplace_back(float(q[0]) + t.x, float(q[1]) + t.y, float(q[2]) + t.z);
    }
    return out;
}

Mesh planeGrid(int nx, int ny, float step) {
    Mesh m;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x) m.vertices.emplace_back(x * step, y * step, 0.f);
    // A row holds nx + 1 vertices, one more than its cells: for nx = 8, vertex (0, 1) has index 9.
    auto id = [nx](int x, int y) { return static_cast<size_t>(y * (nx + 1) + x); };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            // Both triangles share the diagonal from (x, y) to (x + 1, y + 1) and turn
            // counterclockwise seen from +z when step is positive.
            m.faces.push_back({id(x, y), id(x + 1, y), id(x + 1, y + 1)});
            m.faces.push_back({id(x, y), id(x + 1, y + 1), id(x, y + 1)});
        }
    return m;
}

}  // namespace velkora::testing
