#include "velkora/mesh/simplifier_records.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "face_index_check.h"

namespace velkora {
namespace {

bool contains(const std::vector<int>& list, int v) { return std::find(list.begin(), list.end(), v) != list.end(); }

// Replaces the first occurrence of v by the last entry; false when v is absent.
bool eraseFirst(std::vector<int>& list, int v) {
    auto it = std::find(list.begin(), list.end(), v);
    if (it == list.end()) return false;
    *it = list.back();
    list.pop_back();
    return true;
}

float length(const cv::Point3f& p) {
    return static_cast<float>(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z));
}

cv::Point3f triangleNormal(const std::vector<SimplifierVertex>& vertices, const SimplifierTriangle& t) {
    const cv::Point3f& p0 = vertices[t.corners[0]].position;
    return (vertices[t.corners[1]].position - p0).cross(vertices[t.corners[2]].position - p0);
}

int cornerOf(const SimplifierTriangle& t, int v) {
    for (int k = 0; k < 3; ++k)
        if (t.corners[k] == v) return k;
    return -1;
}

}  // namespace

SimplifierSettings::SimplifierSettings(bool disableSliverPriority_, float sliverThreshold_, int maxThreads_)
    : disableSliverPriority(disableSliverPriority_),
      sliverThreshold(sliverThreshold_),
      refusedCostFactor(2.0f),
      epsilon(1e-20f),
      maxThreads(maxThreads_) {}

void buildSimplifierState(const std::vector<cv::Point3f>& vertices, const std::vector<float>& verticesWeights,
                          const std::vector<std::vector<size_t>>& faces,
                          const std::vector<std::vector<cv::Point2d>>* uvMapping, SimplifierState& state) {
    VK_CHECK_EQ(verticesWeights.size(), vertices.size());
    // Records refer to each other by 32-bit ids.
    VK_CHECK_LT(vertices.size(), size_t(std::numeric_limits<int>::max()));
    VK_CHECK_LT(faces.size(), size_t(std::numeric_limits<int>::max()));
    for (size_t f = 0; f < faces.size(); ++f) VK_CHECK_GE(faces[f].size(), size_t(3)) << "face " << f;
    checkFaceIndices(faces, vertices.size());
    if (uvMapping) {
        VK_CHECK_EQ(uvMapping->size(), faces.size());
        for (size_t f = 0; f < faces.size(); ++f)
            VK_CHECK_GE((*uvMapping)[f].size(), faces[f].size()) << "face " << f;
    }

    const int n = static_cast<int>(vertices.size());
    state.vertices.assign(n, SimplifierVertex());
    state.heap.resize(n);
    for (int i = 0; i < n; ++i) {
        SimplifierVertex& v = state.vertices[i];
        v.position = vertices[i];
        v.id = i;
        v.heapPosition = i;
        v.weight = verticesWeights[i];
        state.heap[i] = i;
    }

    if (uvMapping) {
        std::vector<std::vector<cv::Point2d>> uvs(n);
        for (size_t f = 0; f < faces.size(); ++f)
            for (size_t k = 0; k < faces[f].size(); ++k) {
                auto& list = uvs[faces[f][k]];
                const cv::Point2d& uv = (*uvMapping)[f][k];
                if (std::none_of(list.begin(), list.end(),
                                 [&](const cv::Point2d& p) { return p.x == uv.x && p.y == uv.y; }))
                    list.push_back(uv);
            }
        for (int i = 0; i < n; ++i) state.vertices[i].onSeam = uvs[i].size() >= 2;
    }

    state.triangles.clear();
    state.triangles.reserve(faces.size());
    for (const auto& face : faces) {
        SimplifierTriangle t;
        for (int k = 0; k < 3; ++k) t.corners[k] = static_cast<int>(face[k]);
        t.normal = triangleNormal(state.vertices, t);
        // A face with a repeated corner has no area and no edge to collapse: it is
        // dropped up front instead of linking a vertex to itself.
        if (face[0] == face[1] || face[1] == face[2] || face[2] == face[0]) t.corners[0] = -1;
        state.triangles.push_back(t);
    }
    for (int ti = 0; ti < static_cast<int>(state.triangles.size()); ++ti) {
        const int* c = state.triangles[ti].corners;
        if (c[0] < 0) continue;
        for (int k = 0; k < 3; ++k) state.vertices[c[k]].triangles.push_back(ti);
        for (int k = 0; k < 3; ++k) state.vertices[c[k]].neighbours.push_back(c[(k + 1) % 3]);
    }
    for (auto& v : state.vertices) {
        auto& list = v.neighbours;
        for (size_t l = 0; l < list.size(); ++l)
            for (size_t k = l + 1; k < list.size();) {
                if (list[k] == list[l]) {
                    list[k] = list.back();
                    list.pop_back();
                } else {
                    ++k;
                }
            }
    }
    // An edge seen in one winding only lies on the border.
    for (int a = 0; a < n; ++a)
        for (int b : state.vertices[a].neighbours) {
            auto& other = state.vertices[b].neighbours;
            if (contains(other, a)) continue;
            state.vertices[a].deleted |= SimplifierVertex::kBorder;
            state.vertices[b].deleted |= SimplifierVertex::kBorder;
            other.push_back(a);
        }
}

void computeEdgeCost(const SimplifierSettings& settings, SimplifierState& state, int ui, float curvatureBias) {
    std::vector<SimplifierVertex>& vertices = state.vertices;
    const std::vector<SimplifierTriangle>& triangles = state.triangles;
    SimplifierVertex& u = vertices[ui];
    const size_t count = u.neighbours.size();
    if (count == 0) {
        u.cost = 1e22f;
        u.target = -1;
        return;
    }
    if (std::isnan(u.weight)) {
        u.cost = 0.f;
        u.target = -1;
        return;
    }

    // The first two triangles on each edge (u, i) and u's corner in each.
    struct EdgeTriangles {
        int triangle[2];
        int corner[2];
        int found;
    };
    thread_local std::vector<EdgeTriangles> edges;
    edges.assign(count, EdgeTriangles{{-1, -1}, {-1, -1}, 0});
    for (size_t k = 0; k < count; ++k) {
        EdgeTriangles& e = edges[k];
        for (int t : vertices[u.neighbours[k]].triangles) {
            const int corner = cornerOf(triangles[t], ui);
            if (corner < 0) continue;
            e.triangle[e.found] = t;
            e.corner[e.found] = corner;
            if (++e.found == 2) break;
        }
    }

    float best = std::numeric_limits<float>::max();
    int bestK = -1;
    for (size_t gk = 0; gk < count; ++gk) {
        const SimplifierVertex& g = vertices[u.neighbours[gk]];
        if (u.isBorder() && !g.isBorder()) continue;
        if (u.onSeam != g.onSeam) continue;

        // h: the sharpest crease the collapse would leave between the triangles that
        // survive it, as the cosine of their normals.
        float h = 1.f;
        bool counted = false, rejected = false;
        for (size_t ik = 0; ik < count && !rejected; ++ik) {
            if (ik == gk) continue;
            const SimplifierVertex& i = vertices[u.neighbours[ik]];
            if (contains(i.neighbours, g.id)) continue;
            const EdgeTriangles& e = edges[ik];
            if (e.found < 2) {
                if (u.isBorder()) counted = true;
                continue;
            }
            cv::Point3f normals[2];
            for (int s = 0; s < 2; ++s) {
                const SimplifierTriangle& t = triangles[e.triangle[s]];
                const cv::Point3f& a = vertices[t.corners[(e.corner[s] + 1) % 3]].position;
                const cv::Point3f& b = vertices[t.corners[(e.corner[s] + 2) % 3]].position;
                const cv::Point3f n = (b - a).cross(g.position - a);
                const float len = length(n);
                if (len < settings.epsilon) {
                    rejected = true;  // the collapse would leave a zero-area triangle
                    break;
                }
                normals[s] = n / len;
            }
            if (rejected) break;
            h = std::min(h, normals[0].dot(normals[1]));
            counted = true;
        }
        if (rejected || !counted) continue;

        float valence = 0.f;
        if (g.isBorder()) {
            for (int w : g.neighbours) valence += vertices[w].isBorder() ? 1.f : 2.f;
        } else {
            valence = static_cast<float>(g.neighbours.size());
        }
        const float len = length(u.position - g.position);
        const float c = ((1.f - h) * (1.f - h) + curvatureBias) * (len * len) * std::exp(valence);
        if (c < best) {
            best = c;
            bestK = static_cast<int>(gk);
        }
    }

    u.cost = best * u.weight;
    if (bestK < 0) {
        u.target = -1;
        return;
    }
    u.target = u.neighbours[bestK];
    const EdgeTriangles& e = edges[bestK];
    if (settings.disableSliverPriority || e.found < 2) return;
    // A triangle whose corner u lies almost on the opposite edge is a sliver; the
    // collapse that removes it is favoured.
    float m = settings.sliverThreshold;
    for (int s = 0; s < 2; ++s) {
        const SimplifierTriangle& t = triangles[e.triangle[s]];
        const cv::Point3f& a1 = vertices[t.corners[(e.corner[s] + 1) % 3]].position;
        const cv::Point3f& a2 = vertices[t.corners[(e.corner[s] + 2) % 3]].position;
        const double excess = (cv::norm(u.position - a2) + cv::norm(u.position - a1)) / cv::norm(a1 - a2) - 1.0;
        m = std::min(m, static_cast<float>(excess));
    }
    if (m < settings.sliverThreshold) u.cost = std::max(m, settings.epsilon) * u.cost;
}

void removeTriangle(SimplifierState& state, int triangle) {
    const SimplifierTriangle& t = state.triangles[triangle];
    for (int k = 0; k < 3; ++k)
        if (t.corners[k] >= 0) eraseFirst(state.vertices[t.corners[k]].triangles, triangle);
    for (int k = 0; k < 3; ++k) {
        const int a = t.corners[k], b = t.corners[(k + 1) % 3];
        if (a >= 0 && b >= 0) unlinkIfNoSharedTriangle(state, a, b);
    }
}

void unlinkIfNoSharedTriangle(SimplifierState& state, int a, int b) {
    SimplifierVertex& va = state.vertices[a];
    if (va.neighbours.empty() || !contains(va.neighbours, b)) return;
    for (int t : va.triangles)
        if (cornerOf(state.triangles[t], b) >= 0) return;
    eraseFirst(va.neighbours, b);
    eraseFirst(state.vertices[b].neighbours, a);
}

void replaceTriangleCorner(SimplifierState& state, int triangle, int u, int v) {
    SimplifierTriangle& t = state.triangles[triangle];
    int k = cornerOf(t, u);
    if (k < 0) return;
    t.corners[k] = v;
    SimplifierVertex& vv = state.vertices[v];
    vv.triangles.push_back(triangle);
    for (int j = 1; j <= 2; ++j) {
        const int w = t.corners[(k + j) % 3];
        if (!contains(vv.neighbours, w)) vv.neighbours.push_back(w);
        auto& wn = state.vertices[w].neighbours;
        if (!contains(wn, v)) wn.push_back(v);
    }
    t.normal = triangleNormal(state.vertices, t);
}

void collapseVertex(const SimplifierSettings& settings, SimplifierState& state, int ui, int vi,
                    std::vector<uint8_t>& dirtyFlags, std::vector<int>& dirtyList) {
    if (vi < 0) return;
    SimplifierVertex& u = state.vertices[ui];
    SimplifierVertex& v = state.vertices[vi];
    v.weight = (u.weight + v.weight) * 0.5f;
    for (int w : u.neighbours)
        if (!dirtyFlags[w]) {
            dirtyFlags[w] = 1;
            dirtyList.push_back(w);
        }
    for (size_t k = 0; k < u.triangles.size();) {
        const int t = u.triangles[k];
        if (cornerOf(state.triangles[t], vi) >= 0) {
            removeTriangle(state, t);  // shortens u.triangles
            state.triangles[t].corners[0] = -1;
        } else {
            ++k;
        }
    }
    for (int t : u.triangles) replaceTriangleCorner(state, t, ui, vi);
    for (int w : u.neighbours) eraseFirst(state.vertices[w].neighbours, ui);
    u.neighbours.clear();
    u.deleted |= SimplifierVertex::kRemoved;
    u.cost = 1e30f;
    siftDown(state.heap, state.vertices, u.heapPosition);
}

bool siftUp(std::vector<int>& heap, std::vector<SimplifierVertex>& vertices, int p) {
    const float c = vertices[heap[p]].cost;
    bool moved = false;
    while (p > 0) {
        const int parent = (p - 1) / 2;
        if (!(vertices[heap[parent]].cost > c)) break;
        std::swap(heap[p], heap[parent]);
        vertices[heap[p]].heapPosition = p;
        vertices[heap[parent]].heapPosition = parent;
        p = parent;
        moved = true;
    }
    return moved;
}

void siftDown(std::vector<int>& heap, std::vector<SimplifierVertex>& vertices, int p) {
    const float c = vertices[heap[p]].cost;
    const int size = static_cast<int>(heap.size());
    for (;;) {
        const int left = 2 * p + 1, right = 2 * p + 2;
        if (left >= size) break;
        int child = left;
        if (right < size && !(vertices[heap[right]].cost > vertices[heap[left]].cost)) child = right;
        if (!(c > vertices[heap[child]].cost)) break;
        std::swap(heap[p], heap[child]);
        vertices[heap[p]].heapPosition = p;
        vertices[heap[child]].heapPosition = child;
        p = child;
    }
}

void ComputeEdgeCostBody::operator()(const cv::Range& range) const {
    for (int i = range.start; i < range.end; ++i) computeEdgeCost(settings_, state_, i, curvatureBias_);
}

void UpdateEdgeCostBody::operator()(const cv::Range& range) const {
    for (int i = range.start; i < range.end; ++i) computeEdgeCost(settings_, state_, dirtyList_[i], curvatureBias_);
}

}  // namespace velkora
