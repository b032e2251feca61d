#pragma once
// Numbering of the distinct corners, edges and faces of one slice plane, and of
// the z-edges and side faces of one slab, over the cells of one depth that
// touch it, so the extraction keeps one value per shared element in flat arrays.

#include <array>
#include <cstdint>
#include <vector>

#include "velkora/poisson/fem_tree.h"

namespace velkora::poisson {

// A valid space node without active children, one with them, and one whose
// parent is a valid space node.
enum CellKind : uint8_t { kLeafCell = 1, kRefinedCell = 2, kParentValidSpace = 4 };

// Plane s of a local depth (z = s / 2^d): the cells of the slabs on both
// sides, each with the four corners, four edges and the face it has in the
// plane, in square numbering.
struct PlaneTable {
    bool built = false;
    int depth = 0, plane = 0;
    int start = 0, count = 0;  // sorted node range; a cell's position is nodeIndex - start
    int belowCount = 0;        // the first cells, of the slab below, have their front face in the plane
    std::vector<std::array<int, 4>> corners, edges;
    std::vector<int> faces;
    int cornerCount = 0, edgeCount = 0, faceCount = 0;
    // Per edge: its incident cells that are valid space nodes; per face: its
    // incident cells that have active children.
    std::vector<uint8_t> edgeValidCells, faceRefinedCells;
    // Per cell, so the extraction's loops need not visit the nodes.
    std::vector<uint8_t> kind;        // kLeafCell, kRefinedCell, kParentValidSpace bits
    std::vector<uint8_t> childIndex;  // among its siblings
    std::vector<int> parentIndex;     // sorted index of its parent, -1 for none

    int position(const RegularTreeNode* n) const { return n->nodeData.nodeIndex - start; }
};

// Slab s of a local depth: per cell its z-edges (at square corners 0-3) and
// side faces (cube faces 1-4).
struct CrossTable {
    bool built = false;
    int depth = 0, slab = 0;
    int start = 0, count = 0;
    std::vector<std::array<int, 4>> edges, faces;
    int edgeCount = 0, faceCount = 0;
    std::vector<uint8_t> edgeValidCells, faceRefinedCells;

    int position(const RegularTreeNode* n) const { return n->nodeData.nodeIndex - start; }
};

// How the cells of one slab of a depth name their elements: every element
// after its owner, the incident cell with the smallest incident number, as
// (owner's sorted index) x 4 + the owner's own index of it (faces in a plane:
// the owner's sorted index), so all cells that share it agree. The owner also
// holds the element's count.
struct SliceElements {
    bool built = false;
    int depth = 0, slab = 0;
    int start = 0, count = 0;  // sorted node range (start is set even when empty)
    struct Cell {
        int back[9], front[9];  // corners 0-3, edges 0-3, the face of the back / front face
        int cross[8];           // z-edges at square corners 0-3, side faces 1-4
        uint8_t backCount[5], frontCount[5], crossCount[8];  // edges and face; z-edges and side faces
        uint8_t kind, childIndex;
        int parentIndex;
    };
    std::vector<Cell> cells;
};

// The tree must be finalised; it is only read (cells are visited in parallel).
void computeSliceElements(FEMTree& tree, int depth, int slab, SliceElements& out);
// Plane s between slabs s - 1 (front faces) and s (back faces).
void buildPlaneTable(const SliceElements& below, const SliceElements& above, int depth, int plane, PlaneTable& table);
void buildCrossTable(const SliceElements& slab, CrossTable& table);

}  // namespace velkora::poisson
