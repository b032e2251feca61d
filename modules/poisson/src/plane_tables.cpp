#include "velkora/poisson/plane_tables.h"

#include <algorithm>

#include "velkora/poisson/cube_elements.h"

namespace velkora::poisson {
namespace {

using Window = NeighborKey<1, 1>::Window;

RegularTreeNode* neighbour(const Window& w, int number) {
    RegularTreeNode* n = (&w.n[0][0][0])[number];
    return FEMTree::isActive(n) ? n : nullptr;
}

// The owner of an element is its incident cell with the smallest incident
// number; the element is named after the owner and the name is written into
// every incident cell, so all of them agree whichever of them asks.
template <int N, typename Local, typename Entry>
void assign(const Window& w, int start, const int (&incident)[N], const int (&seen)[N], Local local, Entry entry,
            std::vector<char>& used, int multiplier) {
    int owner = 0;
    while (owner < N && !neighbour(w, incident[owner])) ++owner;
    if (owner == N) return;
    const int number = (neighbour(w, incident[owner])->nodeData.nodeIndex - start) * multiplier + local(seen[owner]);
    if (used[static_cast<size_t>(number)]) return;
    for (int i = owner; i < N; ++i) {
        const RegularTreeNode* n = neighbour(w, incident[i]);
        if (!n) continue;
        entry(n->nodeData.nodeIndex - start, local(seen[i])) = number;
    }
    used[static_cast<size_t>(number)] = 1;
}

// Renumbers the used names 0, 1, ... in increasing order; returns their count.
template <typename Rows>
int compact(Rows& rows, const std::vector<char>& used) {
    std::vector<int> renumber(used.size(), -1);
    int next = 0;
    for (size_t i = 0; i < used.size(); ++i)
        if (used[i]) renumber[i] = next++;
    for (auto& row : rows)
        for (int& v : row)
            if (v >= 0) v = renumber[static_cast<size_t>(v)];
    return next;
}

struct SliceRange {
    int begin, end;
};
SliceRange slice(const FEMTree& tree, int D, int z) {
    if (z < 0 || z >= (1 << D)) return {0, 0};
    return {tree.sliceStart(D, z), tree.sliceStart(D, z + 1)};
}

}  // namespace

void buildPlaneTable(FEMTree& tree, NeighborKey<1, 1>& key, int d, int s, PlaneTable& t) {
    const ElementTables& et = elementTables();
    const int D = d + tree.depthOffset();
    const int z = s + tree.localInset(D);
    t.depth = d;
    t.plane = s;
    t.built = D >= 0 && D < tree.levels() && z >= 0 && z <= (1 << D);
    t.start = t.count = t.cornerCount = t.edgeCount = t.faceCount = 0;
    if (!t.built) return;
    const int res = 1 << D;
    t.start = tree.sliceStart(D, std::clamp(z - 1, 0, res));
    t.count = tree.sliceStart(D, std::clamp(z + 1, 0, res)) - t.start;
    const size_t n = static_cast<size_t>(t.count);
    t.corners.assign(n, {-1, -1, -1, -1});
    t.edges.assign(n, {-1, -1, -1, -1});
    t.faces.assign(n, -1);
    std::vector<char> cornerUsed(4 * n, 0), edgeUsed(4 * n, 0), faceUsed(n, 0), done(n, 0);
    auto cornerEntry = [&](int p, int k) -> int& { return t.corners[static_cast<size_t>(p)][static_cast<size_t>(k)]; };
    auto edgeEntry = [&](int p, int k) -> int& { return t.edges[static_cast<size_t>(p)][static_cast<size_t>(k)]; };
    auto faceEntry = [&](int p, int) -> int& { return t.faces[static_cast<size_t>(p)]; };
    auto squareCorner = [](int c) { return c & 3; };
    auto squareEdge = [](int e) { return e < 4 ? e : e - 8; };
    auto none = [](int) { return 0; };
    // The elements a cell has in the plane: its back face (z = 0) or front face.
    auto assignFace = [&](const Window& w, bool front) {
        for (int k = 0; k < 4; ++k) {
            const int c = k + (front ? 4 : 0), e = k + (front ? 8 : 0);
            assign(w, t.start, et.cornerIncident[c], et.cornerSeenFrom[c], squareCorner, cornerEntry, cornerUsed, 4);
            assign(w, t.start, et.edgeIncident[e], et.edgeSeenFrom[e], squareEdge, edgeEntry, edgeUsed, 4);
        }
        const int f = front ? 5 : 0;
        assign(w, t.start, et.faceIncident[f], et.faceSeenFrom[f], none, faceEntry, faceUsed, 1);
    };
    const SliceRange above = slice(tree, D, z), below = slice(tree, D, z - 1);
    for (int i = above.begin; i < above.end; ++i) {
        RegularTreeNode* cell = tree.sortedNodes()[static_cast<size_t>(i)];
        const Window& w = key.get(cell, false);
        assignFace(w, false);
        // The cell below shares every element of this face.
        if (const RegularTreeNode* b = neighbour(w, 9 * 1 + 3 * 1 + 0)) done[static_cast<size_t>(b->nodeData.nodeIndex - t.start)] = 1;
    }
    for (int i = below.begin; i < below.end; ++i) {
        RegularTreeNode* cell = tree.sortedNodes()[static_cast<size_t>(i)];
        if (done[static_cast<size_t>(cell->nodeData.nodeIndex - t.start)]) continue;
        assignFace(key.get(cell, false), true);
    }
    t.cornerCount = compact(t.corners, cornerUsed);
    t.edgeCount = compact(t.edges, edgeUsed);
    std::vector<int> renumber(n, -1);
    for (size_t i = 0; i < n; ++i)
        if (faceUsed[i]) renumber[i] = t.faceCount++;
    for (int& f : t.faces)
        if (f >= 0) f = renumber[static_cast<size_t>(f)];
}

void buildCrossTable(FEMTree& tree, NeighborKey<1, 1>& key, int d, int s, CrossTable& t) {
    const ElementTables& et = elementTables();
    const int D = d + tree.depthOffset();
    const int z = s + tree.localInset(D);
    t.depth = d;
    t.slab = s;
    t.built = D >= 0 && D < tree.levels() && z >= 0 && z < (1 << D);
    t.start = t.count = t.edgeCount = t.faceCount = 0;
    if (!t.built) return;
    const SliceRange r = slice(tree, D, z);
    t.start = r.begin;
    t.count = r.end - r.begin;
    const size_t n = static_cast<size_t>(t.count);
    t.edges.assign(n, {-1, -1, -1, -1});
    t.faces.assign(n, {-1, -1, -1, -1});
    std::vector<char> edgeUsed(4 * n, 0), faceUsed(4 * n, 0);
    auto edgeEntry = [&](int p, int k) -> int& { return t.edges[static_cast<size_t>(p)][static_cast<size_t>(k)]; };
    auto faceEntry = [&](int p, int k) -> int& { return t.faces[static_cast<size_t>(p)][static_cast<size_t>(k)]; };
    auto zEdge = [](int e) { return e - 4; };
    auto sideFace = [](int f) { return f - 1; };
    for (int i = r.begin; i < r.end; ++i) {
        RegularTreeNode* cell = tree.sortedNodes()[static_cast<size_t>(i)];
        const Window& w = key.get(cell, false);
        for (int k = 0; k < 4; ++k) {
            const int e = k + 4, f = k + 1;
            assign(w, t.start, et.edgeIncident[e], et.edgeSeenFrom[e], zEdge, edgeEntry, edgeUsed, 4);
            assign(w, t.start, et.faceIncident[f], et.faceSeenFrom[f], sideFace, faceEntry, faceUsed, 4);
        }
    }
    t.edgeCount = compact(t.edges, edgeUsed);
    t.faceCount = compact(t.faces, faceUsed);
}

}  // namespace velkora::poisson
