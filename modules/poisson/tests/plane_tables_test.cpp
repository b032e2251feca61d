/*
 * Builds the tables that number corners, edges and faces on planes between slabs of cells, and
 * compares the numbers with geometry. Each element a cell names is turned into its place in space,
 * and the numbers found for a place are gathered over the cells. Cells that share an element must
 * agree on its number, and the numbers must leave no gaps. The cross table, for elements that
 * stretch between two planes, gets the same test, and a few hand-picked neighbour counts follow.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "tiny_tree.h"
#include "velkora/poisson/cube_elements.h"
#include "velkora/poisson/plane_tables.h"

namespace velkora::poisson {
namespace {

using Place = std::tuple<int, int, int, int, int, int>;

// The place of element e of a cell, in units of half a cell of its depth.
Place placeOf(const RegularTreeNode* n, const CubeElement& e) {
    // BACK and FRONT flatten an axis to one coordinate, any other direction spans the cell. With
    // offset 3 these give 6..6, 8..8 and 6..8, so neighbours sharing an element get equal places.
    int lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = 2 * (n->offset[a] + (e.dir[a] == FRONT));
        hi[a] = 2 * (n->offset[a] + (e.dir[a] != BACK));
    }
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

// Numbers must name places one to one and be 0 .. count - 1.
void expectOneToOne(const std::map<Place, std::set<int>>& numbers, int count, const char* what) {
    std::set<int> all;
    for (const auto& kv : numbers) {
        EXPECT_EQ(kv.second.size(), 1u) << what << ": a place with two numbers";
        all.insert(kv.second.begin(), kv.second.end());
    }
    // Given one number per place, equal sizes mean that no number serves two places.
    EXPECT_EQ(all.size(), numbers.size()) << what << ": a number for two places";
    EXPECT_EQ(int(all.size()), count) << what;
    // Begin and rbegin of an empty set must not be dereferenced. For distinct integers, the count
    // with the smallest and largest value proves there are no gaps.
    if (!all.empty()) {
        EXPECT_EQ(*all.begin(), 0) << what;
        EXPECT_EQ(*all.rbegin(), count - 1) << what;
    }
}

TEST(PoissonPlaneTables, EveryCellNamesTheSharedElementsAlike) {
    auto tree = testing::tinyTree(1, 2);
    // Depth 1 has two slabs and thus three planes. The outer planes take slab -1 or slab 2, which
    // lie outside the cube.
    for (int s = 0; s <= 2; ++s) {
        SliceElements below, above;
        computeSliceElements(*tree, 1, s - 1, below);
        computeSliceElements(*tree, 1, s, above);
        PlaneTable t;
        buildPlaneTable(below, above, 1, s, t);
        ASSERT_TRUE(t.built);
        ASSERT_GT(t.count, 0);
        // Node offsets count from a different origin than the local plane index; the inset
        // converts it.
        const int z = s + tree->localInset(1 + tree->depthOffset());
        std::map<Place, std::set<int>> corners, edges, faces;
        for (int i = t.start; i < t.start + t.count; ++i) {
            const RegularTreeNode* n = tree->sortedNodes()[size_t(i)];
            // A cell ending at the plane touches it with its front side, a cell starting there
            // with its back side. The element indices below shift accordingly: corners by 4, edges
            // by 8, and face 5 in place of 0.
            const bool front = n->offset[2] + 1 == z;
            const int p = i - t.start;
            for (int k = 0; k < 4; ++k) {
                corners[placeOf(n, CubeElement(0, k + (front ? 4 : 0)))].insert(t.corners[size_t(p)][size_t(k)]);
                edges[placeOf(n, CubeElement(1, k + (front ? 8 : 0)))].insert(t.edges[size_t(p)][size_t(k)]);
            }
            faces[placeOf(n, CubeElement(2, front ? 5 : 0))].insert(t.faces[size_t(p)]);
        }
        expectOneToOne(corners, t.cornerCount, "corners");
        expectOneToOne(edges, t.edgeCount, "edges");
        expectOneToOne(faces, t.faceCount, "faces");
    }
    SliceElements slab0, slab1;
    computeSliceElements(*tree, 1, 0, slab0);
    CrossTable c;
    buildCrossTable(slab0, c);
    ASSERT_TRUE(c.built);
    std::map<Place, std::set<int>> edges, faces;
    for (int i = c.start; i < c.start + c.count; ++i) {
        const RegularTreeNode* n = tree->sortedNodes()[size_t(i)];
        for (int k = 0; k < 4; ++k) {
            // Edges 4 to 7 and faces 1 to 4 are the ones running along z, between the back and
            // front sets.
            edges[placeOf(n, CubeElement(1, k + 4))].insert(c.edges[size_t(i - c.start)][size_t(k)]);
            faces[placeOf(n, CubeElement(2, k + 1))].insert(c.faces[size_t(i - c.start)][size_t(k)]);
        }
    }
    expectOneToOne(edges, c.edgeCount, "cross edges");
    expectOneToOne(faces, c.faceCount, "cross faces");

    // Octant 0's top face: of the two cells sharing it only octant 0 is
    // refined; its top edge on the cube's face y = 0 has two valid cells, the
    // one at x = 0.5 four.
    computeSliceElements(*tree, 1, 1, slab1);
    PlaneTable t;
    buildPlaneTable(slab0, slab1, 1, 1, t);
    const RegularTreeNode* octant0 = testing::nodeAt(*tree, 1, 0, 0, 0);
    ASSERT_NE(octant0, nullptr);
    const int p = t.position(octant0);
    // Lookups take two steps: the cell's position gives the element's number, and that number
    // indexes the counts.
    EXPECT_EQ(t.faceRefinedCells[size_t(t.faces[size_t(p)])], 1);
    // Four cells would meet at this edge, but the two at y < 0 are outside the cube.
    EXPECT_EQ(t.edgeValidCells[size_t(t.edges[size_t(p)][0])], 2);
    EXPECT_EQ(t.edgeValidCells[size_t(t.edges[size_t(p)][2])], 4);
}

}  // namespace
}  // namespace velkora::poisson
