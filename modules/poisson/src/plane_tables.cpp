#include "velkora/poisson/plane_tables.h"

#include <algorithm>

#include "parallel_chunks.h"
#include "velkora/poisson/cube_elements.h"

namespace velkora::poisson {
namespace {

using Window = NeighborKey<1, 1>::Window;

constexpr int kSelf = 13;  // a cell in its own 3 x 3 x 3 neighbourhood

RegularTreeNode* neighbour(const Window& w, int number) {
    RegularTreeNode* n = (&w.n[0][0][0])[number];
    return FEMTree::isActive(n) ? n : nullptr;
}

// The owner of an element is its incident cell with the smallest incident
// number; the element is named after the owner and the name is written into
// every incident cell, so all of them agree whichever of them asks.
// Which incident cells an element's count tallies.
enum class Tally { None, ValidSpace, Refined };

// The owner of an element is its incident cell with the smallest incident
// number, and the element is named after the owner: owner position x
// `multiplier` + the owner's own index of it. Every incident cell finds the
// same owner from its own neighbourhood, so each cell fills its own entries
// and the owner alone writes the element's count.
template <int N, typename Local>
int ownerName(const Window& w, int start, const int (&incident)[N], const int (&seen)[N], Local local, int multiplier,
              Tally tally, std::vector<uint8_t>* counts) {
    int owner = 0;
    while (owner < N && !neighbour(w, incident[owner])) ++owner;
    const int number = (neighbour(w, incident[owner])->nodeData.nodeIndex - start) * multiplier + local(seen[owner]);
    if (counts && incident[owner] == kSelf) {
        uint8_t count = 0;
        for (int i = owner; i < N; ++i) {
            const RegularTreeNode* n = neighbour(w, incident[i]);
            if (!n) continue;
            if (tally == Tally::ValidSpace) count += (n->nodeData.flags & kSpaceFlag) != 0;
            if (tally == Tally::Refined) count += n->children && !(n->nodeData.flags & kGhostFlag);
        }
        (*counts)[static_cast<size_t>(number)] = count;
    }
    return number;
}

// Renumbers the used names 0, 1, ... in increasing order, moving their
// counts along; returns their number.
template <typename Rows>
int compact(Rows& rows, size_t names, std::vector<uint8_t>* counts) {
    std::vector<int> renumber(names, -1);
    for (const auto& row : rows)
        for (int v : row) renumber[static_cast<size_t>(v)] = 0;
    int next = 0;
    for (size_t i = 0; i < names; ++i)
        if (renumber[i] == 0) {
            if (counts) (*counts)[static_cast<size_t>(next)] = (*counts)[i];
            renumber[i] = next++;
        }
    if (counts) counts->resize(static_cast<size_t>(next));
    for (auto& row : rows)
        for (int& v : row) v = renumber[static_cast<size_t>(v)];
    return next;
}

// Runs body(key, cell) over the sorted nodes [begin, end), in chunks with a
// neighbour key each.
template <typename F>
void forEachCell(FEMTree& tree, int begin, int end, F&& body) {
    parallelChunks(begin, end, 2048, [&](int b, int e) {
        NeighborKey<1, 1> key(tree, tree.levels() - 1, nullptr, true);
        for (int i = b; i < e; ++i) body(key, tree.sortedNodes()[static_cast<size_t>(i)]);
    });
}

struct SliceRange {
    int begin, end;
};
SliceRange slice(const FEMTree& tree, int D, int z) {
    if (z < 0 || z >= (1 << D)) return {0, 0};
    return {tree.sliceStart(D, z), tree.sliceStart(D, z + 1)};
}

}  // namespace

void buildPlaneTable(FEMTree& tree, int d, int s, PlaneTable& t) {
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
    t.corners.resize(n);
    t.edges.resize(n);
    t.faces.resize(n);
    t.edgeValidCells.assign(4 * n, 0);
    t.faceRefinedCells.assign(n, 0);
    auto squareCorner = [](int c) { return c & 3; };
    auto squareEdge = [](int e) { return e < 4 ? e : e - 8; };
    auto none = [](int) { return 0; };
    const int belowEnd = z >= 1 ? tree.sliceStart(D, std::min(z, res)) : t.start;
    // A cell of slice z has its back face in the plane, one of slice z - 1 its front face.
    forEachCell(tree, t.start, t.start + t.count, [&](NeighborKey<1, 1>& key, RegularTreeNode* cell) {
        const Window& w = key.get(cell, false);
        const size_t p = static_cast<size_t>(cell->nodeData.nodeIndex - t.start);
        const bool front = cell->nodeData.nodeIndex < belowEnd;
        for (int k = 0; k < 4; ++k) {
            const int c = k + (front ? 4 : 0), e = k + (front ? 8 : 0);
            t.corners[p][size_t(k)] =
                ownerName(w, t.start, et.cornerIncident[c], et.cornerSeenFrom[c], squareCorner, 4, Tally::None, nullptr);
            t.edges[p][size_t(k)] = ownerName(w, t.start, et.edgeIncident[e], et.edgeSeenFrom[e], squareEdge, 4,
                                              Tally::ValidSpace, &t.edgeValidCells);
        }
        const int f = front ? 5 : 0;
        t.faces[p] = ownerName(w, t.start, et.faceIncident[f], et.faceSeenFrom[f], none, 1, Tally::Refined, &t.faceRefinedCells);
    });
    t.cornerCount = compact(t.corners, 4 * n, nullptr);
    t.edgeCount = compact(t.edges, 4 * n, &t.edgeValidCells);
    std::vector<std::array<int, 1>> faces(n);
    for (size_t i = 0; i < n; ++i) faces[i][0] = t.faces[i];
    t.faceCount = compact(faces, n, &t.faceRefinedCells);
    for (size_t i = 0; i < n; ++i) t.faces[i] = faces[i][0];
}

void buildCrossTable(FEMTree& tree, int d, int s, CrossTable& t) {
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
    t.edges.resize(n);
    t.faces.resize(n);
    t.edgeValidCells.assign(4 * n, 0);
    t.faceRefinedCells.assign(4 * n, 0);
    auto zEdge = [](int e) { return e - 4; };
    auto sideFace = [](int f) { return f - 1; };
    forEachCell(tree, r.begin, r.end, [&](NeighborKey<1, 1>& key, RegularTreeNode* cell) {
        const Window& w = key.get(cell, false);
        const size_t p = static_cast<size_t>(cell->nodeData.nodeIndex - t.start);
        for (int k = 0; k < 4; ++k) {
            const int e = k + 4, f = k + 1;
            t.edges[p][size_t(k)] =
                ownerName(w, t.start, et.edgeIncident[e], et.edgeSeenFrom[e], zEdge, 4, Tally::ValidSpace, &t.edgeValidCells);
            t.faces[p][size_t(k)] =
                ownerName(w, t.start, et.faceIncident[f], et.faceSeenFrom[f], sideFace, 4, Tally::Refined, &t.faceRefinedCells);
        }
    });
    t.edgeCount = compact(t.edges, 4 * n, &t.edgeValidCells);
    t.faceCount = compact(t.faces, 4 * n, &t.faceRefinedCells);
}

}  // namespace velkora::poisson
