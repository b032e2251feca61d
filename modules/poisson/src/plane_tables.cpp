/*
 * Numbers the corners, edges and faces shared by neighbouring tree cells, slab by slab, so that
 * cells touching the same element refer to it by one index. computeSliceElements first names each
 * element after an owner cell, working in parallel because each cell finds the name from its own
 * neighbourhood. buildPlaneTable then joins the two slabs that meet in a plane, while
 * buildCrossTable takes the elements running through a single slab. Both shift the names to the
 * start of their cell range and compact them into dense indices, carrying along per-edge counts of
 * valid cells and per-face counts of refined ones.
 */
#include "velkora/poisson/plane_tables.h"

#include <algorithm>

#include "parallel_chunks.h"
#include "velkora/poisson/cube_elements.h"

namespace velkora::poisson {
namespace {

using Window = NeighborKey<1, 1>::Window;

// The middle cell's position in the flat array: 1 * 9 + 1 * 3 + 1.
constexpr int kSelf = 13;  // a cell in its own 3 x 3 x 3 neighbourhood

// What the extraction needs of each cell of a 3 x 3 x 3 neighbourhood.
struct Neighbourhood {
    int index[27];  // sorted index; -1 for a missing or inactive cell
    // Both are 0 for inactive cells, so they can be summed without looking at index.
    uint8_t validSpace[27], refined[27];

    explicit Neighbourhood(const Window& w) {
        for (int q = 0; q < 27; ++q) {
            const RegularTreeNode* n = (&w.n[0][0][0])[q];
            const bool active = FEMTree::isActive(n);
            index[q] = active ? n->nodeData.nodeIndex : -1;
            validSpace[q] = active && (n->nodeData.flags & kSpaceFlag);
            refined[q] = active && n->children && !(n->nodeData.flags & kGhostFlag);
        }
    }
};

// The owner is found from the cell's own neighbourhood; the owner alone
// tallies the element's count over `tally` (null: none).
template <int N, typename Local>
int ownerName(const Neighbourhood& h, const int (&incident)[N], const int (&seen)[N], Local local, int multiplier,
              const uint8_t* tally, uint8_t* count) {
    // The first active cell in the incident list owns the element; at least one must be active for
    // the search to end inside the list. Owner 50 with local number 2 and multiplier 4 gives the
    // name 202. Cells agree on a name only if their lists run through the surrounding cells in the
    // same order.
    int owner = 0;
    while (owner < N && h.index[incident[owner]] < 0) ++owner;
    const int name = h.index[incident[owner]] * multiplier + local(seen[owner]);
    // For any other cell count stays unwritten, so a reader must check ownership before using it.
    if (tally && incident[owner] == kSelf) {
        uint8_t c = 0;
        // Cells before the owner are inactive and would add 0.
        for (int i = owner; i < N; ++i) c += tally[incident[i]];
        *count = c;
    }
    return name;
}

// Renumbers the names used by the entries 0, 1, ... in increasing order,
// moving their counts along; returns their number.
template <typename Rows>
int compact(Rows& rows, size_t names, std::vector<uint8_t>* counts) {
    // Names must lie in 0 to names - 1. Used names 2, 5 and 9 become 0, 1 and 2, and the result is
    // 3; unused ones stay at -1.
    std::vector<int> renumber(names, -1);
    for (const auto& row : rows)
        for (int v : row) renumber[static_cast<size_t>(v)] = 0;
    int next = 0;
    for (size_t i = 0; i < names; ++i)
        if (renumber[i] == 0) {
            // Moving in place is fine because next never exceeds i, so no count is overwritten
            // before it is read.
            if (counts) (*counts)[static_cast<size_t>(next)] = (*counts)[i];
            renumber[i] = next++;
        }
    if (counts) counts->resize(static_cast<size_t>(next));
    for (auto& row : rows)
        for (int& v : row) v = renumber[static_cast<size_t>(v)];
    return next;
}

}  // namespace

void computeSliceElements(FEMTree& tree, int d, int s, SliceElements& out) {
    const ElementTables& et = elementTables();
    const int D = d + tree.depthOffset();
    out.depth = d;
    out.slab = s;
    out.built = false;
    out.start = out.count = 0;
    out.cells.clear();
    if (D < 0 || D >= tree.levels()) return;
    const int res = 1 << D, z = s + tree.localInset(D);
    // A slab just outside the grid still gets a start, clamped to the first slice or the end of
    // the depth, but stays unbuilt with no cells.
    out.start = tree.sliceStart(D, std::clamp(z, 0, res));
    if (z < 0 || z >= res) return;
    out.built = true;
    out.count = tree.sliceStart(D, z + 1) - out.start;
    out.cells.resize(static_cast<size_t>(out.count));
    // Back and front corners share the numbers 0 to 3, as do back and front edges below. A cell
    // touches a given plane with only one of its two sides, so names stay distinct within the
    // plane.
    auto corner = [](int c) { return c & 3; };
    auto edge = [](int e) { return e < 4 ? e : e - 8; };
    auto none = [](int) { return 0; };
    auto zEdge = [](int e) { return e - 4; };
    auto sideFace = [](int f) { return f - 1; };
    parallelChunks(out.start, out.start + out.count, 512, [&](int b, int e) {
        // Each chunk has its own key, so no lookup state is shared between threads; the chunks
        // write to disjoint cells.
        NeighborKey<1, 1> key(tree, tree.levels() - 1, nullptr, true);
        for (int i = b; i < e; ++i) {
            const RegularTreeNode* node = tree.sortedNodes()[static_cast<size_t>(i)];
            const Neighbourhood h(key.get(const_cast<RegularTreeNode*>(node), false));
            SliceElements::Cell& c = out.cells[static_cast<size_t>(i - out.start)];
            const bool space = node->nodeData.flags & kSpaceFlag;  // sorted nodes are active
            const bool children = node->children && !(node->nodeData.flags & kGhostFlag);
            // A space cell is either leaf or refined, with ghost children counting as none; a cell
            // outside the space gets neither bit.
            c.kind = uint8_t((space && !children ? kLeafCell : 0) | (space && children ? kRefinedCell : 0) |
                             (FEMTree::isValid(node->parent, kSpaceFlag) ? kParentValidSpace : 0));
            c.childIndex = uint8_t(node->childIndex());
            c.parentIndex = node->parent ? node->parent->nodeData.nodeIndex : -1;
            for (int k = 0; k < 4; ++k) {
                // Slots 0 to 3 of back and front hold corners, 4 to 7 edges and 8 the face. Their
                // counts skip the corners, so edges use 0 to 3 and the face 4.
                c.back[k] = ownerName(h, et.cornerIncident[k], et.cornerSeenFrom[k], corner, 4, nullptr, nullptr);
                c.front[k] = ownerName(h, et.cornerIncident[k + 4], et.cornerSeenFrom[k + 4], corner, 4, nullptr, nullptr);
                c.back[4 + k] = ownerName(h, et.edgeIncident[k], et.edgeSeenFrom[k], edge, 4, h.validSpace, &c.backCount[k]);
                c.front[4 + k] =
                    ownerName(h, et.edgeIncident[k + 8], et.edgeSeenFrom[k + 8], edge, 4, h.validSpace, &c.frontCount[k]);
                c.cross[k] = ownerName(h, et.edgeIncident[k + 4], et.edgeSeenFrom[k + 4], zEdge, 4, h.validSpace, &c.crossCount[k]);
                c.cross[4 + k] =
                    ownerName(h, et.faceIncident[k + 1], et.faceSeenFrom[k + 1], sideFace, 4, h.refined, &c.crossCount[4 + k]);
            }
            // A cell has one face per plane, so the multiplier is 1 and the name is simply the
            // owner's sorted index.
            c.back[8] = ownerName(h, et.faceIncident[0], et.faceSeenFrom[0], none, 1, h.refined, &c.backCount[4]);
            c.front[8] = ownerName(h, et.faceIncident[5], et.faceSeenFrom[5], none, 1, h.refined, &c.frontCount[4]);
        }
    });
}

// The two slabs must be adjacent, with the cells of above following those of below in sorted
// order, because one offset from t.start addresses both. At the border of the grid one of them may
// be unbuilt.
void buildPlaneTable(const SliceElements& below, const SliceElements& above, int d, int s, PlaneTable& t) {
    t.depth = d;
    t.plane = s;
    t.built = below.built || above.built;
    t.start = below.built ? below.start : above.start;
    t.count = below.count + above.count;
    t.belowCount = below.count;
    const size_t n = static_cast<size_t>(t.count);
    t.corners.resize(n);
    t.edges.resize(n);
    // One-element rows let compact treat faces like corners and edges; they are unpacked at the
    // end.
    std::vector<std::array<int, 1>> faces(n);
    t.edgeValidCells.assign(4 * n, 0);
    t.faceRefinedCells.assign(n, 0);
    t.kind.resize(n);
    t.childIndex.resize(n);
    t.parentIndex.resize(n);
    // A cell of the slab below has its front face in the plane, one above its back face.
    auto fill = [&](const SliceElements& slab, bool front) {
        for (size_t i = 0; i < slab.cells.size(); ++i) {
            const SliceElements::Cell& c = slab.cells[i];
            const int* names = front ? c.front : c.back;
            const uint8_t* counts = front ? c.frontCount : c.backCount;
            const int self = slab.start + static_cast<int>(i);
            const size_t p = static_cast<size_t>(self - t.start);
            t.kind[p] = c.kind;
            t.childIndex[p] = c.childIndex;
            t.parentIndex[p] = c.parentIndex;
            for (int k = 0; k < 4; ++k) {
                // With t.start = 100, corner 2 of owner 105 has the name 422 and becomes 22, which
                // is below 4 * n because owners lie in these two slabs.
                t.corners[p][size_t(k)] = names[k] - 4 * t.start;
                t.edges[p][size_t(k)] = names[4 + k] - 4 * t.start;
                // Dividing by 4 recovers the owner, the only cell whose count was written.
                if (names[4 + k] / 4 == self) t.edgeValidCells[size_t(names[4 + k] - 4 * t.start)] = counts[k];
            }
            faces[p][0] = names[8] - t.start;
            if (names[8] == self) t.faceRefinedCells[size_t(names[8] - t.start)] = counts[4];
        }
    };
    if (below.built) fill(below, true);
    if (above.built) fill(above, false);
    t.cornerCount = compact(t.corners, 4 * n, nullptr);
    t.edgeCount = compact(t.edges, 4 * n, &t.edgeValidCells);
    t.faceCount = compact(faces, n, &t.faceRefinedCells);
    t.faces.resize(n);
    for (size_t i = 0; i < n; ++i) t.faces[i] = faces[i][0];
}

// Owners of these elements lie in the slab itself, so no second slab is needed. An unbuilt slab
// has no cells and yields empty tables with zero counts.
void buildCrossTable(const SliceElements& slab, CrossTable& t) {
    t.depth = slab.depth;
    t.slab = slab.slab;
    t.built = slab.built;
    t.start = slab.start;
    t.count = slab.count;
    const size_t n = static_cast<size_t>(t.count);
    t.edges.resize(n);
    t.faces.resize(n);
    t.edgeValidCells.assign(4 * n, 0);
    t.faceRefinedCells.assign(4 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        const SliceElements::Cell& c = slab.cells[i];
        const int self = t.start + static_cast<int>(i);
        for (int k = 0; k < 4; ++k) {
            t.edges[i][size_t(k)] = c.cross[k] - 4 * t.start;
            t.faces[i][size_t(k)] = c.cross[4 + k] - 4 * t.start;
            if (c.cross[k] / 4 == self) t.edgeValidCells[size_t(c.cross[k] - 4 * t.start)] = c.crossCount[k];
            if (c.cross[4 + k] / 4 == self) t.faceRefinedCells[size_t(c.cross[4 + k] - 4 * t.start)] = c.crossCount[4 + k];
        }
    }
    // Runs after all cells are filled, since the new numbers depend on every name in use.
    t.edgeCount = compact(t.edges, 4 * n, &t.edgeValidCells);
    t.faceCount = compact(t.faces, 4 * n, &t.faceRefinedCells);
}

}  // namespace velkora::poisson
