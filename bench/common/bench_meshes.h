/*
 * Builds test ellipsoids by splitting each triangle of an icosahedron into four, level by level,
 * then pushing all vertices out to a sphere and stretching it per axis.
 */
#pragma once
// Benchmark meshes: icospheres scaled per axis.

#include <cmath>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/morph/deformation_transfer.h"

namespace velkora::bench {

// Icosphere of `levels` subdivisions, scaled per axis.
inline void sphere(int levels, cv::Point3f scale, std::vector<cv::Point3f>& v, velkora::Faces& f) {
    const float t = (1.f + std::sqrt(5.f)) / 2.f;
    v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    f = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7},  {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
         {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
         {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},  {9, 8, 1}};
    for (int s = 0; s < levels; ++s) {
        // Midpoints are keyed by the sorted vertex pair, so the two faces at an edge share one new
        // vertex and the mesh stays closed. Two levels give 320 faces and 162 vertices.
        std::map<std::pair<size_t, size_t>, size_t> mid;
        auto m = [&](size_t a, size_t b) {
            const auto key = std::minmax(a, b);
            auto it = mid.find(key);
            if (it != mid.end()) return it->second;
            v.push_back((v[a] + v[b]) * 0.5f);
            return mid[key] = v.size() - 1;
        };
        velkora::Faces next;
        for (const auto& tri : f) {
            const size_t a = m(tri[0], tri[1]), b = m(tri[1], tri[2]), c = m(tri[2], tri[0]);
            next.push_back({tri[0], a, c});
            next.push_back({tri[1], b, a});
            next.push_back({tri[2], c, b});
            next.push_back({a, b, c});
        }
        f.swap(next);
    }
    for (auto& p : v) {
        // Midpoints lie inside the sphere until this step sets each vertex to length 0.1. Scaling
        // comes after it, so scale.x = 2 gives a half-axis of 0.2.
        p *= 0.1f / static_cast<float>(cv::norm(p));
        p = {p.x * scale.x, p.y * scale.y, p.z * scale.z};
    }
}

}  // namespace velkora::bench
