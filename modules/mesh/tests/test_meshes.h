#pragma once
// Small fixture meshes for the mesh tests (and the shared log capture).

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glog/logging.h>
#include <opencv2/core.hpp>

#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace testing {

using Faces = std::vector<std::vector<size_t>>;

struct TestMesh {
    std::vector<cv::Point3f> vertices;
    Faces faces;
};

// Unit icosphere: the icosahedron with every triangle split in four `levels` times
// (20 * 4^levels faces, closed, outward winding).
inline TestMesh icosphere(int levels) {
    const float t = (1.f + std::sqrt(5.f)) / 2.f;
    TestMesh m;
    m.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    m.faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
               {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (auto& v : m.vertices) v /= static_cast<float>(cv::norm(v));
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<size_t, size_t>, size_t> mid;
        auto midpoint = [&](size_t a, size_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            cv::Point3f p = (m.vertices[a] + m.vertices[b]) * 0.5f;
            p /= static_cast<float>(cv::norm(p));
            m.vertices.push_back(p);
            return mid[key] = m.vertices.size() - 1;
        };
        Faces next;
        for (const auto& f : m.faces) {
            const size_t a = midpoint(f[0], f[1]), b = midpoint(f[1], f[2]), c = midpoint(f[2], f[0]);
            next.push_back({f[0], a, c});
            next.push_back({f[1], b, a});
            next.push_back({f[2], c, b});
            next.push_back({a, b, c});
        }
        m.faces.swap(next);
    }
    return m;
}

// w x h vertex grid in the plane z = 0 with unit spacing, two triangles per cell
// split along the (x, y)-(x+1, y+1) diagonal, counter-clockwise seen from +z.
inline TestMesh grid(size_t w, size_t h) {
    TestMesh m;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) m.vertices.emplace_back(float(x), float(y), 0.f);
    for (size_t y = 0; y + 1 < h; ++y)
        for (size_t x = 0; x + 1 < w; ++x) {
            const size_t a = y * w + x;
            m.faces.push_back({a, a + 1, a + w + 1});
            m.faces.push_back({a, a + w + 1, a + w});
        }
    return m;
}

inline TestMesh tetrahedron() {
    return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
}

// Number of faces on each undirected edge.
inline std::map<std::pair<size_t, size_t>, int> edgeUse(const Faces& faces) {
    std::map<std::pair<size_t, size_t>, int> use;
    for (const auto& f : faces)
        for (size_t k = 0; k < f.size(); ++k) {
            const size_t a = f[k], b = f[(k + 1) % f.size()];
            ++use[{std::min(a, b), std::max(a, b)}];
        }
    return use;
}


}  // namespace testing
}  // namespace velkora
