/*
 * Condenses a triangle mesh into a MeshReport and offers one assertion for the usual case, a
 * closed surface in one piece. checkMesh first walks the triangles to collect directed edges, the
 * triangles around each vertex and the connected parts, then judges edges and vertices from those
 * tables. Callers can still read single fields, such as the sign of the volume for orientation.
 */
#pragma once
// Topology and geometry checks of a triangle mesh for the reconstruction tests.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/types.hpp>

namespace velkora::poisson::testing {

struct MeshReport {
    bool indicesInRange = true;
    bool finite = true;
    bool allTriangles = true;
    bool edgesTwiceOpposite = true;  // each edge in exactly two triangles, once per direction
    bool manifoldVertices = true;
    int components = 0;
    long euler = 0;
    double volume = 0;
};

inline MeshReport checkMesh(const std::vector<cv::Point3f>& v, const std::vector<std::vector<uint64_t>>& f) {
    MeshReport r;
    for (const auto& p : v) r.finite = r.finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    std::map<std::pair<uint64_t, uint64_t>, int> directed;
    std::vector<std::vector<size_t>> around(v.size());
    std::vector<size_t> parent(f.size());
    std::iota(parent.begin(), parent.end(), size_t(0));
    // Union-find lookup that shortens the path as it climbs; two triangles belong to one component
    // when they reach the same root.
    auto find = [&](size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    std::vector<long> firstFace(v.size(), -1);
    for (size_t t = 0; t < f.size(); ++t) {
        if (f[t].size() != 3) {
            r.allTriangles = false;
            // The face is left out of the edge and volume sums but still counts in the Euler
            // number and as a component of its own.
            continue;
        }
        for (uint64_t i : f[t]) r.indicesInRange = r.indicesInRange && i < v.size();
        // Going on would index the tables out of range. The fields not computed yet keep their
        // initial values, so indicesInRange has to be checked before them.
        if (!r.indicesInRange) return r;
        for (int k = 0; k < 3; ++k) {
            const uint64_t a = f[t][size_t(k)], b = f[t][size_t((k + 1) % 3)];
            ++directed[{a, b}];
            around[a].push_back(t);
            // Triangles are joined through shared vertices, so two parts touching at a single
            // vertex count as one component.
            if (firstFace[a] < 0) firstFace[a] = long(t);
            else parent[find(t)] = find(size_t(firstFace[a]));
        }
        const cv::Point3d p0(v[f[t][0]]), p1(v[f[t][1]]), p2(v[f[t][2]]);
        // Signed volume of the tetrahedron from the origin to the triangle. For a closed mesh the
        // sum is the enclosed volume, negative when the triangles face inwards.
        r.volume += p0.dot(p1.cross(p2)) / 6.0;
    }
    for (const auto& kv : directed) {
        const auto back = directed.find({kv.first.second, kv.first.first});
        if (kv.second != 1 || back == directed.end() || back->second != 1) r.edgesTwiceOpposite = false;
    }
    // A vertex is manifold when its triangles form one fan around it.
    long usedVertices = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        // Vertices used by no triangle are left out, so they do not change the Euler number.
        if (around[i].empty()) continue;
        ++usedVertices;
        std::map<uint64_t, uint64_t> next;
        for (size_t t : around[i]) {
            const auto& tri = f[t];
            const int k = tri[0] == i ? 0 : tri[1] == i ? 1 : 2;
            // Stores the side opposite vertex i as a step from one neighbour to the next, in the
            // triangle's own direction.
            next[tri[size_t((k + 1) % 3)]] = tri[size_t((k + 2) % 3)];
        }
        // Two triangles leaving i towards the same neighbour overwrite each other in the map, so
        // fewer entries than triangles means no simple fan.
        if (next.size() != around[i].size()) {
            r.manifoldVertices = false;
            continue;
        }
        uint64_t start = next.begin()->first, cur = start;
        size_t steps = 0;
        // Follows the neighbours round the vertex. An open fan runs into a missing entry, and two
        // separate fans return to the start too early. The step limit ends a walk caught in a loop
        // that misses the start.
        do {
            auto it = next.find(cur);
            if (it == next.end()) break;
            cur = it->second;
            ++steps;
        } while (cur != start && steps <= next.size());
        if (cur != start || steps != next.size()) r.manifoldVertices = false;
    }
    for (size_t t = 0; t < f.size(); ++t)
        if (find(t) == t) ++r.components;
    // Vertices minus edges plus faces. On a closed mesh each edge appears once per direction,
    // hence the half: an octahedron gives 6 - 24 / 2 + 8 = 2.
    r.euler = usedVertices - long(directed.size() / 2) + long(f.size());
    return r;
}

// A closed, consistently oriented manifold of one piece with this Euler characteristic.
inline void expectClosedManifold(const MeshReport& r, long euler) {
    EXPECT_TRUE(r.finite);
    // Stops here on a bad index, since the report is then incomplete.
    ASSERT_TRUE(r.indicesInRange);
    EXPECT_TRUE(r.allTriangles);
    EXPECT_TRUE(r.edgesTwiceOpposite);
    EXPECT_TRUE(r.manifoldVertices);
    EXPECT_EQ(r.components, 1);
    EXPECT_EQ(r.euler, euler);
}

}  // namespace velkora::poisson::testing
