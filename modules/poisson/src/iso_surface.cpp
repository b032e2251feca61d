#include "velkora/poisson/iso_surface.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <utility>

#include "flat_key_map.h"
#include "parallel_chunks.h"
#include "velkora/core/parallel.h"
#include "velkora/poisson/bspline.h"
#include "velkora/poisson/fem_integrator.h"
#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
namespace {

// Faces of the cube: corners counter-clockwise seen from outside; the
// neighbour across the face; the cube edge between corner k and k + 1.
struct Face {
    int corner[4];
    int axis, side;
};
const Face kFaces[6] = {
    {{0, 4, 6, 2}, 0, 0}, {{1, 3, 7, 5}, 0, 1}, {{0, 1, 5, 4}, 1, 0},
    {{2, 6, 7, 3}, 1, 1}, {{0, 2, 3, 1}, 2, 0}, {{4, 5, 7, 6}, 2, 1},
};

// Cube edge joining two corners that differ in one bit.
int edgeOf(int a, int b) {
    const int diff = a ^ b;
    const int axis = diff == 1 ? 0 : diff == 2 ? 1 : 2;
    const int base = a & b;
    // The two other coordinates of the edge, lower axis first.
    int bits = 0, k = 0;
    for (int d = 0; d < 3; ++d)
        if (d != axis) bits |= ((base >> d) & 1) << k++;
    return axis * 4 + bits;
}

void edgeCorners(int edge, int& a, int& b) {
    const int axis = edge / 4, bits = edge % 4;
    int base = 0, k = 0;
    for (int d = 0; d < 3; ++d)
        if (d != axis) base |= ((bits >> k++) & 1) << d;
    a = base;
    b = base | (1 << axis);
}

float triangleArea(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& c) {
    const cv::Point3f u = b - a, v = c - a;
    const float s = (u.dot(u) * v.dot(v) - u.dot(v) * u.dot(v)) / 4.f;
    return s > 0 ? std::sqrt(s) : 0.f;
}

// Minimal-area triangulation of a polygon (indices into pts).
void minAreaTriangulate(const std::vector<cv::Point3f>& pts, std::vector<std::array<int, 3>>& out) {
    const int n = static_cast<int>(pts.size());
    if (n == 3) {
        out.push_back({0, 1, 2});
        return;
    }
    if (n == 4) {
        auto sq = [&](int a, int b, int c) {
            const float t = triangleArea(pts[a], pts[b], pts[c]);
            return t * t;
        };
        if (sq(0, 1, 2) + sq(2, 3, 0) > sq(0, 1, 3) + sq(3, 1, 2)) {
            out.push_back({0, 1, 3});
            out.push_back({3, 1, 2});
        } else {
            out.push_back({0, 1, 2});
            out.push_back({2, 3, 0});
        }
        return;
    }
    std::vector<float> cost(static_cast<size_t>(n * n), -1.f);
    std::vector<int> split(static_cast<size_t>(n * n), -1);
    std::function<float(int, int)> solve = [&](int i, int j) -> float {
        const int jj = j < i ? j + n : j;
        if (jj == i || jj == i + 1) return 0.f;
        float& c = cost[static_cast<size_t>(i * n + j % n)];
        if (c >= 0) return c;
        float best = -1.f;
        int bestK = -1;
        for (int k = i + 1; k < jj; ++k) {
            const float t = triangleArea(pts[static_cast<size_t>(i)], pts[static_cast<size_t>(k % n)],
                                         pts[static_cast<size_t>(j % n)]) +
                            solve(i, k % n) + solve(k % n, j % n);
            if (best < 0 || t < best) {
                best = t;
                bestK = k % n;
            }
        }
        c = best;
        split[static_cast<size_t>(i * n + j % n)] = bestK;
        return best;
    };
    solve(1, 0);
    std::function<void(int, int)> emit = [&](int i, int j) {
        const int jj = j < i ? j + n : j;
        if (jj == i || jj == i + 1) return;
        const int k = split[static_cast<size_t>(i * n + j)];
        if (k < 0) return;
        out.push_back({i, k, j});
        emit(i, k);
        emit(k, j);
    };
    emit(1, 0);
}

uint64_t pointKey(int x, int y, int z) {
    return (uint64_t(uint32_t(x)) << 42) | (uint64_t(uint32_t(y)) << 21) | uint64_t(uint32_t(z));
}

}  // namespace

std::vector<std::vector<int>> cellLoops(const float v[8], float iso) {
    int next[12];
    std::fill(next, next + 12, -1);
    for (const Face& f : kFaces) {
        bool below[4];
        for (int k = 0; k < 4; ++k) below[k] = v[f.corner[k]] < iso;
        int entering[2], leaving[2], ne = 0, nl = 0;
        int enterEdge[4], leaveEdge[4];
        for (int k = 0; k < 4; ++k) {
            const int a = f.corner[k], b = f.corner[(k + 1) % 4];
            if (!below[k] && below[(k + 1) % 4]) {
                enterEdge[ne] = k;
                entering[ne++] = edgeOf(a, b);
            } else if (below[k] && !below[(k + 1) % 4]) {
                leaveEdge[nl] = k;
                leaving[nl++] = edgeOf(a, b);
            }
            if (ne > 2 || nl > 2) break;
        }
        if (ne == 1) {
            next[entering[0]] = leaving[0];
        } else if (ne == 2) {
            // Two corners below on a diagonal stay connected: each entering
            // root goes to the root leaving the below corner before it.
            for (int e = 0; e < 2; ++e)
                for (int l = 0; l < 2; ++l)
                    if (leaveEdge[l] == (enterEdge[e] + 3) % 4) next[entering[e]] = leaving[l];
        }
    }
    std::vector<std::vector<int>> loops;
    bool used[12] = {false};
    for (int s = 0; s < 12; ++s) {
        if (next[s] < 0 || used[s]) continue;
        std::vector<int> loop;
        int e = s;
        while (!used[e]) {
            used[e] = true;
            loop.push_back(e);
            e = next[e];
            if (e < 0) raisePoissonError("[ERROR] Failed to close loop\n");
        }
        if (e != s) raisePoissonError("[ERROR] Failed to close loop\n");
        loops.push_back(std::move(loop));
    }
    return loops;
}

namespace {

// How a loop becomes triangles: local loop indices, n standing for the
// barycentre when one is needed; stored opposite to the loop.
struct PolygonPlan {
    bool centre = false;
    std::vector<std::array<int, 3>> triangles;
};

PolygonPlan planIsoPolygon(const std::vector<cv::Point3f>& pts) {
    PolygonPlan plan;
    const size_t n = pts.size();
    if (n < 3) return plan;
    if (n == 3) {
        plan.triangles.push_back({2, 1, 0});
        return plan;
    }
    // Two vertices on one cell face (equal coordinate) must not be joined by a
    // diagonal: the cell across that face could join them too.
    for (size_t i = 0; i < n && !plan.centre; ++i)
        for (size_t j = i + 1; j < n && !plan.centre; ++j) {
            if ((i + 1) % n == j || (j + 1) % n == i) continue;
            plan.centre = pts[i].x == pts[j].x || pts[i].y == pts[j].y || pts[i].z == pts[j].z;
        }
    if (plan.centre) {
        for (size_t i = 0; i < n; ++i) plan.triangles.push_back({int(i), int(n), int((i + 1) % n)});
        return plan;
    }
    std::vector<std::array<int, 3>> tris;
    minAreaTriangulate(pts, tris);
    if (tris.size() != n - 2)
        raisePoissonErrorf("[ERROR] Minimal area triangulation failed: %d != %d\n", int(tris.size()), int(n - 2));
    for (const auto& t : tris) plan.triangles.push_back({t[2], t[1], t[0]});
    return plan;
}

cv::Point3f barycentre(const std::vector<cv::Point3f>& pts) {
    cv::Point3f c(0, 0, 0);
    for (const auto& p : pts) c += p;
    return c / static_cast<float>(pts.size());
}

void applyPlan(const PolygonPlan& plan, const std::vector<uint32_t>& loop, const std::vector<cv::Point3f>& pts,
               std::vector<cv::Point3f>& vertices, std::vector<std::array<uint32_t, 3>>& triangles) {
    uint32_t centre = 0;
    if (plan.centre) {
        centre = static_cast<uint32_t>(vertices.size());
        vertices.push_back(barycentre(pts));
    }
    auto id = [&](int k) { return size_t(k) == loop.size() ? centre : loop[size_t(k)]; };
    for (const auto& t : plan.triangles) triangles.push_back({id(t[0]), id(t[1]), id(t[2])});
}

}  // namespace

void addIsoPolygon(const std::vector<uint32_t>& loop, std::vector<cv::Point3f>& vertices,
                   std::vector<std::array<uint32_t, 3>>& triangles) {
    std::vector<cv::Point3f> pts;
    for (uint32_t v : loop) pts.push_back(vertices[v]);
    applyPlan(planIsoPolygon(pts), loop, pts, vertices, triangles);
}

IsoMesh extractIsoSurface(FEMTree& tree, const std::vector<float>& solution, float iso) {
    tree.setValidFEMFlags();
    IsoMesh mesh;
    // The finest depth that carries solution functions.
    int G = -1;
    for (int L = tree.maxDepth(); L >= 0 && G < 0; --L)
        for (int i = tree.depthBegin(L); i < tree.depthEnd(L); ++i)
            if (FEMTree::isValid(tree.sortedNodes()[static_cast<size_t>(i)], kSolutionFlag)) {
                G = L;
                break;
            }
    if (G < 0) return mesh;
    const int n = 1 << G;

    // Total coefficient of every valid node in its own depth's functions: at a
    // grid point that is a valid node of depth G this is the function's value.
    std::vector<float> total(solution.size(), 0.f);
    for (int L = 0; L <= G; ++L) {
        if (L > 0) prolongCoefficients(tree, L, total);
        for (int i = tree.depthBegin(L); i < tree.depthEnd(L); ++i) total[static_cast<size_t>(i)] += solution[static_cast<size_t>(i)];
    }
    SolutionEvaluator evaluator(tree, solution);
    CornerLookup lookup(tree);
    const int R = G + tree.depthOffset();
    const int inset = tree.localInset(R);
    const int gBegin = tree.depthBegin(G);
    const size_t gCount = static_cast<size_t>(tree.depthEnd(G) - gBegin);
    auto gridNode = [&](const RegularTreeNode* node) -> long {
        return FEMTree::isValid(node, kSolutionFlag) ? long(node->nodeData.nodeIndex - gBegin) : -1;
    };

    // The value at a grid point inside a coarser leaf: the coarser depths
    // through the totals at the corners of the deepest cell around it whose
    // corners all carry functions (trilinear there), the finer ones directly.
    // Per-thread lookups for values inside coarser leaves.
    struct Probe {
        CornerLookup grid, far;
        SolutionEvaluator evaluator;
        Probe(const FEMTree& t, const std::vector<float>& s) : grid(t), far(t), evaluator(t, s) {}
    };
    Probe probe(tree, solution);
    auto farValue = [&](Probe& pr, int x, int y, int z) -> double {
        const double p[3] = {double(x) / n, double(y) / n, double(z) / n};
        int d = G;
        std::array<RegularTreeNode*, 8> c{};
        int q[3];
        for (; d >= 0; --d) {
            const int res = 1 << d, Rd = d + tree.depthOffset(), ins = tree.localInset(Rd);
            for (int a = 0; a < 3; ++a) q[a] = std::clamp(static_cast<int>(std::floor(p[a] * res)), 0, res - 1);
            c = pr.far.corners(Rd, q[0] + ins, q[1] + ins, q[2] + ins);
            bool all = true;
            for (const RegularTreeNode* m : c) all = all && FEMTree::isValid(m, kSolutionFlag);
            if (all) break;
        }
        if (d < 0) return pr.evaluator.value(cv::Point3d(p[0], p[1], p[2]));
        double v = 0.0;
        for (int k = 0; k < 8; ++k) {
            double w = total[static_cast<size_t>(c[static_cast<size_t>(k)]->nodeData.nodeIndex)];
            for (int a = 0; a < 3; ++a) w *= hatValue(d, q[a] + ((k >> a) & 1), p[a]);
            v += w;
        }
        for (int L = d + 1; L <= G; ++L) v += pr.evaluator.valueAtDepth(L, cv::Point3d(p[0], p[1], p[2]), solution.data());
        return v;
    };
    // Grid points without a node of depth G lie inside coarser leaves; their
    // values are cached.
    using ValueCache = FlatKeyMap<float>;
    ValueCache farValues;
    // Looks in the shared cache, then in `local`, which receives new values;
    // the shared one is only read while threads run.
    auto cachedValue = [&](Probe& pr, ValueCache& local, int x, int y, int z) -> float {
        const uint64_t key = pointKey(x, y, z);
        if (const float* known = farValues.find(key)) return *known;
        if (&local != &farValues)
            if (const float* known = local.find(key)) return *known;
        const float v = static_cast<float>(farValue(pr, x, y, z));
        if (!std::isfinite(v)) raisePoissonError("[ERROR] Non-finite value of the implicit function\n");
        local.emplace(key, v);
        return v;
    };
    auto slowValue = [&](int x, int y, int z) -> float { return cachedValue(probe, farValues, x, y, z); };
    auto localValueAt = [&](Probe& pr, ValueCache& local, int x, int y, int z) -> float {
        const long g = gridNode(pr.grid.corners(R, x + inset, y + inset, z + inset)[0]);
        return g >= 0 ? total[static_cast<size_t>(gBegin + g)] : cachedValue(pr, local, x, y, z);
    };
    // Corner values of a cell and the grid nodes at its corners (-1 for none).
    auto cellCorners = [&](const std::array<int, 3>& cell, float v[8], long g[8]) {
        const auto c = lookup.corners(R, cell[0] + inset, cell[1] + inset, cell[2] + inset);  // a copy: slowValue looks up too
        for (int k = 0; k < 8; ++k) {
            g[k] = gridNode(c[static_cast<size_t>(k)]);
            v[k] = g[k] >= 0 ? total[static_cast<size_t>(gBegin + g[k])]
                             : slowValue(cell[0] + (k & 1), cell[1] + ((k >> 1) & 1), cell[2] + ((k >> 2) & 1));
        }
    };
    for (size_t i = 0; i < gCount; ++i)
        if (FEMTree::isValid(tree.sortedNodes()[gBegin + i], kSolutionFlag) && !std::isfinite(total[gBegin + i]))
            raisePoissonError("[ERROR] Non-finite value of the implicit function\n");

    // A root is shared by every cell on its edge: keyed by the edge's lower grid node.
    std::vector<uint32_t> edgeVertex(3 * gCount, UINT32_MAX);
    FlatKeyMap<uint32_t> farEdgeVertex;
    auto vertexOn = [&](const std::array<int, 3>& cell, int corner, int axis, long g, float v0, float v1) -> uint32_t {
        const int x = cell[0] + (corner & 1), y = cell[1] + ((corner >> 1) & 1), z = cell[2] + ((corner >> 2) & 1);
        uint32_t* slot;
        if (g >= 0) {
            slot = &edgeVertex[3 * size_t(g) + size_t(axis)];
        } else {
            slot = farEdgeVertex.emplace(pointKey(x, y, z) * 3 + uint64_t(axis), UINT32_MAX).first;
        }
        if (*slot != UINT32_MAX) return *slot;
        // The function is linear along a grid edge, so this root is exact.
        const double t = double(iso - v0) / double(v1 - v0);
        double p[3] = {double(x), double(y), double(z)};
        p[axis] += std::clamp(t, 0.0, 1.0);
        *slot = static_cast<uint32_t>(mesh.vertices.size());
        mesh.vertices.emplace_back(static_cast<float>(p[0] / n), static_cast<float>(p[1] / n), static_cast<float>(p[2] / n));
        return *slot;
    };

    std::vector<uint32_t> polygon;
    // Emits the cell's polygons; calls next(neighbour cell) across every face
    // that the surface crosses.
    auto processCell = [&](const std::array<int, 3>& cell, const float v[8], const long g[8], auto&& next) {
        const auto loops = cellLoops(v, iso);
        if (loops.empty()) return;
        for (int fi = 0; fi < 6; ++fi) {
            const Face& f = kFaces[fi];
            bool anyBelow = false, anyAbove = false;
            for (int k = 0; k < 4; ++k) (v[f.corner[k]] < iso ? anyBelow : anyAbove) = true;
            if (anyBelow && anyAbove) next(fi);
        }
        for (const auto& loop : loops) {
            polygon.clear();
            for (int e : loop) {
                int a, b;
                edgeCorners(e, a, b);
                polygon.push_back(vertexOn(cell, a, e / 4, g[a], v[a], v[b]));
            }
            addIsoPolygon(polygon, mesh.vertices, mesh.triangles);
        }
    };

    // Cells inside coarser leaves are reached from their neighbours.
    FlatKeyMap<uint8_t> visitedFar;
    std::deque<std::array<int, 3>> far;
    auto isGridCell = [&](int x, int y, int z) {
        const RegularTreeNode* node = lookup.corners(R, x + inset, y + inset, z + inset)[0];
        return FEMTree::isActive(node);
    };
    auto pushFar = [&](int x, int y, int z) {
        if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) return;
        if (visitedFar.emplace(pointKey(x, y, z), 1).second) far.push_back({x, y, z});
    };

    // Every cell of depth G that straddles the iso-value, in sorted order.
    // Root position on the edge from corner a to corner b of a cell.
    auto rootPosition = [&](const std::array<int, 3>& cell, int a, int axis, float v0, float v1) {
        const double t = double(iso - v0) / double(v1 - v0);
        double p[3] = {double(cell[0] + (a & 1)), double(cell[1] + ((a >> 1) & 1)), double(cell[2] + ((a >> 2) & 1))};
        p[axis] += std::clamp(t, 0.0, 1.0);
        return cv::Point3f(static_cast<float>(p[0] / n), static_cast<float>(p[1] / n), static_cast<float>(p[2] / n));
    };
    // The straddling cells of depth G are planned in parallel (loops, root
    // positions, triangulation) and then numbered in sorted order, so the mesh
    // is the same for any thread count.
    struct PlannedLoop {
        std::vector<long> edge;  // 3 x grid node + axis
        std::vector<cv::Point3f> pts;
        PolygonPlan plan;
    };
    struct PlannedCell {
        std::array<int, 3> cell;
        bool deferred = false;  // a corner without a node of depth G
        std::vector<PlannedLoop> loops;
        std::vector<std::array<int, 3>> far;
    };
    constexpr int kChunk = 2048;
    const int chunks = static_cast<int>((gCount + kChunk - 1) / kChunk);
    std::vector<std::vector<PlannedCell>> planned(static_cast<size_t>(chunks));
    velkora::parallelFor(cv::Range(0, chunks), [&](const cv::Range& range) {
        for (int ch = range.start; ch < range.end; ++ch) {
            CornerLookup localLookup(tree);
            NeighborKey<1, 1> key(tree, R, nullptr, true);
            for (size_t i = size_t(ch) * kChunk; i < std::min(gCount, size_t(ch + 1) * kChunk); ++i) {
                RegularTreeNode* node = tree.sortedNodes()[gBegin + i];
                if (!FEMTree::isActive(node) || !(node->nodeData.flags & kSpaceFlag)) continue;
                int o[3];
                tree.localOffset(node, o);
                PlannedCell pc;
                pc.cell = {o[0], o[1], o[2]};
                const auto& c = localLookup.corners(R, o[0] + inset, o[1] + inset, o[2] + inset);
                float v[8];
                long g[8];
                for (int k = 0; k < 8; ++k) {
                    g[k] = gridNode(c[static_cast<size_t>(k)]);
                    pc.deferred = pc.deferred || g[k] < 0;
                    v[k] = g[k] >= 0 ? total[static_cast<size_t>(gBegin + g[k])] : 0.f;
                }
                if (pc.deferred) {
                    planned[size_t(ch)].push_back(std::move(pc));
                    continue;
                }
                const auto loops = cellLoops(v, iso);
                if (loops.empty()) continue;
                for (int fi = 0; fi < 6; ++fi) {
                    const Face& f = kFaces[fi];
                    bool anyBelow = false, anyAbove = false;
                    for (int k = 0; k < 4; ++k) (v[f.corner[k]] < iso ? anyBelow : anyAbove) = true;
                    if (!(anyBelow && anyAbove)) continue;
                    int rel[3] = {1, 1, 1};
                    rel[f.axis] += f.side ? 1 : -1;
                    if (FEMTree::isActive(key.get(node, false).n[rel[0]][rel[1]][rel[2]])) continue;
                    std::array<int, 3> q = pc.cell;
                    q[static_cast<size_t>(f.axis)] += f.side ? 1 : -1;
                    pc.far.push_back(q);
                }
                for (const auto& loop : loops) {
                    PlannedLoop pl;
                    for (int e : loop) {
                        int a, b;
                        edgeCorners(e, a, b);
                        pl.edge.push_back(3 * g[a] + e / 4);
                        pl.pts.push_back(rootPosition(pc.cell, a, e / 4, v[a], v[b]));
                    }
                    pl.plan = planIsoPolygon(pl.pts);
                    pc.loops.push_back(std::move(pl));
                }
                planned[size_t(ch)].push_back(std::move(pc));
            }
        }
    }, chunks);
    {
        size_t cells = 0;
        for (const auto& chunk : planned) cells += chunk.size();
        mesh.vertices.reserve(cells * 5 / 4);
        mesh.triangles.reserve(cells * 9 / 4);
    }
    for (auto& chunk : planned)
        for (PlannedCell& pc : chunk) {
            if (pc.deferred) {
                float v[8];
                long g[8];
                cellCorners(pc.cell, v, g);
                processCell(pc.cell, v, g, [&](int fi) {
                    const Face& f = kFaces[fi];
                    int q[3] = {pc.cell[0], pc.cell[1], pc.cell[2]};
                    q[f.axis] += f.side ? 1 : -1;
                    if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= n || q[1] >= n || q[2] >= n) return;
                    if (!isGridCell(q[0], q[1], q[2])) pushFar(q[0], q[1], q[2]);
                });
                continue;
            }
            for (const auto& q : pc.far) pushFar(q[0], q[1], q[2]);
            for (const PlannedLoop& pl : pc.loops) {
                polygon.clear();
                for (size_t k = 0; k < pl.edge.size(); ++k) {
                    uint32_t& slot = edgeVertex[static_cast<size_t>(pl.edge[k])];
                    if (slot == UINT32_MAX) {
                        slot = static_cast<uint32_t>(mesh.vertices.size());
                        mesh.vertices.push_back(pl.pts[k]);
                    }
                    polygon.push_back(slot);
                }
                applyPlan(pl.plan, polygon, pl.pts, mesh.vertices, mesh.triangles);
            }
        }

    // Seeds in coarser leaves: the first grid edge with a sign change along
    // each leaf edge whose ends straddle the iso-value.
    // Corner values of the coarser leaves, in parallel: a corner's value is the
    // total coefficient of the deepest node sitting on it (a function vanishes
    // at every other grid point of its depth). A NaN marks a corner without one.
    const int coarseEnd = gBegin;
    // The corner values of one coarser leaf (NaN: no node sits on the corner).
    auto coarseCorners = [&](CornerLookup& at, const RegularTreeNode* node, float cv8[8]) {
        const int L = tree.localDepth(node);
        int o[3];
        tree.localOffset(node, o);
        const int RL = L + tree.depthOffset(), insetL = tree.localInset(RL);
        const auto& corners = at.corners(RL, o[0] + insetL, o[1] + insetL, o[2] + insetL);
        for (int c = 0; c < 8; ++c) {
            const RegularTreeNode* m = corners[static_cast<size_t>(c)];
            if (!FEMTree::isValid(m, kSolutionFlag)) {
                cv8[c] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            while (m->children && !(m->nodeData.flags & kGhostFlag) && FEMTree::isValid(m->children, kSolutionFlag))
                m = m->children;
            cv8[c] = total[static_cast<size_t>(m->nodeData.nodeIndex)];
        }
    };
    std::vector<uint8_t> straddles(static_cast<size_t>(coarseEnd), 0);
    parallelChunks(0, coarseEnd, 8192, [&](int b, int e) {
        CornerLookup localLookup(tree);
        for (int i = b; i < e; ++i) {
            const RegularTreeNode* node = tree.sortedNodes()[static_cast<size_t>(i)];
            if (!FEMTree::isActive(node) || !(node->nodeData.flags & kSpaceFlag)) continue;
            if (node->children && !(node->nodeData.flags & kGhostFlag)) continue;
            const int L = tree.localDepth(node);
            if (L >= G) continue;
            float cv8[8];
            coarseCorners(localLookup, node, cv8);
            bool below = false, above = false, unknown = false;
            for (float x : cv8) {
                if (std::isnan(x)) unknown = true;
                else (x < iso ? below : above) = true;
            }
            straddles[static_cast<size_t>(i)] = unknown || (below && above);
        }
    });
    // Seeds are found in parallel and pushed in sorted order; the values they
    // needed are kept for the cells reached from them.
    std::vector<int> straddling;
    for (int i = 0; i < coarseEnd; ++i)
        if (straddles[static_cast<size_t>(i)]) straddling.push_back(i);
    constexpr int kSeedChunk = 64;
    const int seedChunks = (static_cast<int>(straddling.size()) + kSeedChunk - 1) / kSeedChunk;
    std::vector<std::vector<std::array<int, 3>>> seeds(static_cast<size_t>(seedChunks));
    std::vector<ValueCache> seedValues(static_cast<size_t>(seedChunks));
    velkora::parallelFor(cv::Range(0, seedChunks), [&](const cv::Range& range) {
        Probe pr(tree, solution);
        CornerLookup leafLookup(tree);
        for (int ch = range.start; ch < range.end; ++ch) {
            ValueCache& local = seedValues[size_t(ch)];
            const size_t end = std::min(straddling.size(), size_t(ch + 1) * kSeedChunk);
            for (size_t si = size_t(ch) * kSeedChunk; si < end; ++si) {
                const RegularTreeNode* node = tree.sortedNodes()[static_cast<size_t>(straddling[si])];
                const int L = tree.localDepth(node);
                int o[3];
                tree.localOffset(node, o);
                const int span = 1 << (G - L);
                const int base[3] = {o[0] * span, o[1] * span, o[2] * span};
                float cv8[8];
                coarseCorners(leafLookup, node, cv8);
                for (int c = 0; c < 8; ++c) {
                    if (std::isnan(cv8[c]))
                        cv8[c] = localValueAt(pr, local, base[0] + (c & 1) * span, base[1] + ((c >> 1) & 1) * span,
                                              base[2] + ((c >> 2) & 1) * span);
                }
                for (int e = 0; e < 12; ++e) {
                    int a, b;
                    edgeCorners(e, a, b);
                    if ((cv8[a] < iso) == (cv8[b] < iso)) continue;
                    const int axis = e / 4;
                    int q[3] = {base[0] + (a & 1) * span, base[1] + ((a >> 1) & 1) * span, base[2] + ((a >> 2) & 1) * span};
                    bool prev = cv8[a] < iso;
                    for (int s = 0; s < span; ++s) {
                        int r[3] = {q[0], q[1], q[2]};
                        r[axis] += s + 1;
                        const bool cur = localValueAt(pr, local, r[0], r[1], r[2]) < iso;
                        if (cur != prev) {
                            std::array<int, 3> cell = {q[0], q[1], q[2]};
                            cell[size_t(axis)] += s;
                            for (int d = 0; d < 3; ++d)
                                if (d != axis && cell[size_t(d)] == base[d] + span) cell[size_t(d)] -= 1;
                            seeds[size_t(ch)].push_back(cell);
                            break;
                        }
                        prev = cur;
                    }
                }
            }
        }
    }, seedChunks);
    for (int ch = 0; ch < seedChunks; ++ch) {
        farValues.insertAll(seedValues[size_t(ch)]);
        for (const auto& q : seeds[size_t(ch)]) pushFar(q[0], q[1], q[2]);
    }
    seedValues.clear();

    // Breadth-first in waves: the values a wave needs are computed in
    // parallel, then its cells are processed in queue order as before.
    // Each wave's cells are planned in parallel (corner values, loops, root
    // positions, triangulation, neighbours to visit) and then numbered in
    // queue order as before.
    struct FarLoop {
        std::vector<uint64_t> edge;  // grid edge slot, or the far edge key
        std::vector<uint8_t> onGrid;
        std::vector<cv::Point3f> pts;
        PolygonPlan plan;
    };
    struct FarPlan {
        std::vector<std::array<int, 3>> next;
        std::vector<FarLoop> loops;
    };
    std::vector<std::array<int, 3>> wave;
    std::vector<FarPlan> wavePlans;
    while (!far.empty()) {
        wave.assign(far.begin(), far.end());
        far.clear();
        wavePlans.assign(wave.size(), FarPlan());
        constexpr int kWaveChunk = 256;
        const int waveChunks = static_cast<int>((wave.size() + kWaveChunk - 1) / kWaveChunk);
        std::vector<ValueCache> waveValues(static_cast<size_t>(waveChunks));
        velkora::parallelFor(cv::Range(0, waveChunks), [&](const cv::Range& range) {
            Probe pr(tree, solution);
            for (int ch = range.start; ch < range.end; ++ch) {
                ValueCache& local = waveValues[size_t(ch)];
                const size_t end = std::min(wave.size(), size_t(ch + 1) * kWaveChunk);
                for (size_t wi = size_t(ch) * kWaveChunk; wi < end; ++wi) {
                    const auto& cell = wave[wi];
                    FarPlan& fp = wavePlans[wi];
                    const auto c = pr.grid.corners(R, cell[0] + inset, cell[1] + inset, cell[2] + inset);
                    if (FEMTree::isActive(c[0])) continue;
                    float v[8];
                    long g[8];
                    for (int k = 0; k < 8; ++k) {
                        g[k] = gridNode(c[static_cast<size_t>(k)]);
                        v[k] = g[k] >= 0 ? total[static_cast<size_t>(gBegin + g[k])]
                                         : cachedValue(pr, local, cell[0] + (k & 1), cell[1] + ((k >> 1) & 1),
                                                       cell[2] + ((k >> 2) & 1));
                    }
                    const auto loops = cellLoops(v, iso);
                    if (loops.empty()) continue;
                    for (int fi = 0; fi < 6; ++fi) {
                        const Face& f = kFaces[fi];
                        bool anyBelow = false, anyAbove = false;
                        for (int k = 0; k < 4; ++k) (v[f.corner[k]] < iso ? anyBelow : anyAbove) = true;
                        if (!(anyBelow && anyAbove)) continue;
                        std::array<int, 3> q = cell;
                        q[static_cast<size_t>(f.axis)] += f.side ? 1 : -1;
                        if (q[0] < 0 || q[1] < 0 || q[2] < 0 || q[0] >= n || q[1] >= n || q[2] >= n) continue;
                        if (!FEMTree::isActive(pr.grid.corners(R, q[0] + inset, q[1] + inset, q[2] + inset)[0]))
                            fp.next.push_back(q);
                    }
                    for (const auto& loop : loops) {
                        FarLoop fl;
                        for (int e : loop) {
                            int a, b;
                            edgeCorners(e, a, b);
                            const int axis = e / 4;
                            if (g[a] >= 0) {
                                fl.edge.push_back(3 * uint64_t(g[a]) + uint64_t(axis));
                            } else {
                                const uint64_t key = pointKey(cell[0] + (a & 1), cell[1] + ((a >> 1) & 1), cell[2] + ((a >> 2) & 1));
                                fl.edge.push_back(key * 3 + uint64_t(axis));
                            }
                            fl.onGrid.push_back(g[a] >= 0);
                            fl.pts.push_back(rootPosition(cell, a, axis, v[a], v[b]));
                        }
                        fl.plan = planIsoPolygon(fl.pts);
                        fp.loops.push_back(std::move(fl));
                    }
                }
            }
        }, waveChunks);
        for (const ValueCache& local : waveValues) farValues.insertAll(local);
        for (const FarPlan& fp : wavePlans) {
            for (const auto& q : fp.next) pushFar(q[0], q[1], q[2]);
            for (const FarLoop& fl : fp.loops) {
                polygon.clear();
                for (size_t k = 0; k < fl.edge.size(); ++k) {
                    uint32_t* slot = fl.onGrid[k] ? &edgeVertex[static_cast<size_t>(fl.edge[k])]
                                                  : farEdgeVertex.emplace(fl.edge[k], UINT32_MAX).first;
                    if (*slot == UINT32_MAX) {
                        *slot = static_cast<uint32_t>(mesh.vertices.size());
                        mesh.vertices.push_back(fl.pts[k]);
                    }
                    polygon.push_back(*slot);
                }
                applyPlan(fl.plan, polygon, fl.pts, mesh.vertices, mesh.triangles);
            }
        }
    }
    return mesh;
}

}  // namespace velkora::poisson
