#pragma once
// Numbering of the distinct corners, edges and faces of one slice plane, and of
// the z-edges and side faces of one slab, over the cells of one depth that
// touch it, so the extraction keeps one value per shared element in flat arrays.

#include <array>
#include <cstdint>
#include <vector>

#include "velkora/poisson/fem_tree.h"

namespace velkora::poisson {

// Plane s of a local depth (z = s / 2^d): the cells of the slabs on both
// sides, each with the four corners, four edges and the face it has in the
// plane, in square numbering.
struct PlaneTable {
    bool built = false;
    int depth = 0, plane = 0;
    int start = 0, count = 0;  // sorted node range; a cell's position is nodeIndex - start
    std::vector<std::array<int, 4>> corners, edges;
    std::vector<int> faces;
    int cornerCount = 0, edgeCount = 0, faceCount = 0;
    // Per edge: its incident cells that are valid space nodes; per face: its
    // incident cells that have active children.
    std::vector<uint8_t> edgeValidCells, faceRefinedCells;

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

// The tree must be finalised; it is only read (cells are numbered in parallel).
void buildPlaneTable(FEMTree& tree, int depth, int plane, PlaneTable& table);
void buildCrossTable(FEMTree& tree, int depth, int slab, CrossTable& table);

}  // namespace velkora::poisson
