/*
 * Builds small octrees by hand and checks node numbering, neighbour windows, the finished tree
 * layout and the containers addressed by node index. refineAt grows a branch towards a point, and
 * NeighborKey then looks up same-depth nodes around it. The FinalizedTree tests share one fixture,
 * which refines, numbers and finalizes in that order, because finalize reassigns indices and the
 * fixture keeps the map from old to new ones. The container tests need no tree: they set nodeIndex
 * on loose nodes and look them up.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "tiny_tree.h"
#include "velkora/poisson/blocked_vector.h"
#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/node_data.h"

namespace velkora::poisson {
namespace {

using testing::refineAt;

TEST(PoissonTree, ChildOffsetsFollowTheChildNumber) {
    FEMTree tree;
    RegularTreeNode node;
    node.depth = 3;
    node.offset[0] = 5;
    node.offset[1] = 2;
    node.offset[2] = 7;
    tree.initChildren(&node);
    for (int c = 0; c < 8; ++c) {
        const RegularTreeNode& k = node.children[c];
        EXPECT_EQ(k.depth, 4);
        // Each child offset is twice the parent offset plus one bit of c: bit 0 for x, bit 1 for
        // y, bit 2 for z. Child 6 (binary 110) of (5, 2, 7) therefore lies at (10, 5, 15).
        EXPECT_EQ(k.offset[0], 10 + (c & 1));
        EXPECT_EQ(k.offset[1], 4 + ((c >> 1) & 1));
        EXPECT_EQ(k.offset[2], 14 + ((c >> 2) & 1));
        EXPECT_EQ(k.parent, &node);
        EXPECT_EQ(k.childIndex(), c);
    }
}

TEST(PoissonTree, FreshTreeLayoutAndIndices) {
    FEMTree tree;
    EXPECT_EQ(tree.treeRoot()->depth, 0);
    EXPECT_EQ(tree.spaceRoot(), tree.treeRoot()->children);
    // The space root is child 0 of the tree root yet also has depth 0, so before finalize a depth
    // counts from the unit cube and depthOffset is 0.
    EXPECT_EQ(tree.spaceRoot()->depth, 0);
    EXPECT_EQ(tree.depthOffset(), 0);
    EXPECT_EQ(tree.nodeCount(), 16);
    // Starts at 1 because child 0 is the space root, whose depth is 0 and not 1 like its siblings.
    for (int c = 1; c < 8; ++c) {
        const RegularTreeNode& k = tree.treeRoot()->children[c];
        EXPECT_EQ(k.depth, 1);
        EXPECT_EQ(k.offset[0], c & 1);
        EXPECT_EQ(k.offset[1], (c >> 1) & 1);
        EXPECT_EQ(k.offset[2], (c >> 2) & 1);
    }
    std::vector<int> seen;
    // The tree root is the first of a block of eight nodes, so 16 nodes exist: that block and the
    // root's children. Sorting the indices shows they are 0 to 15 without gaps or repeats,
    // whatever order they were given in.
    for (int c = 0; c < 8; ++c) seen.push_back(tree.treeRoot()[c].nodeData.nodeIndex);
    for (int c = 0; c < 8; ++c) seen.push_back(tree.treeRoot()->children[c].nodeData.nodeIndex);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(seen[i], i);
}

// Checks every entry of n's window: null or the node at that same-depth
// offset. Returns how many entries inside the cube are null.
template <int A, int B>
int missingInside(const typename NeighborKey<A, B>::Window& w, const RegularTreeNode* n) {
    constexpr int W = A + B + 1;
    int missing = 0;
    for (int i = 0; i < W; ++i)
        for (int j = 0; j < W; ++j)
            for (int k = 0; k < W; ++k) {
                // Slot A on each axis is n itself. With A = 2 and B = 1 the four slots stand for
                // offsets -2, -1, 0 and +1 from n.
                const int o[3] = {n->offset[0] + i - A, n->offset[1] + j - A, n->offset[2] + k - A};
                const bool inside = std::all_of(o, o + 3, [&](int v) { return v >= 0 && v < (1 << n->depth); });
                const RegularTreeNode* e = w.n[i][j][k];
                if (!e) {
                    missing += inside;
                    continue;
                }
                // A node outside the cube would be an error, while a null there is expected and is
                // not counted.
                EXPECT_TRUE(inside);
                EXPECT_EQ(e->depth, n->depth);
                for (int d = 0; d < 3; ++d) EXPECT_EQ(e->offset[d], o[d]);
            }
    return missing;
}

TEST(PoissonTree, NeighborWindowSeesNodesAddedAfterItWasBuilt) {
    FEMTree tree;
    RegularTreeNode* n = refineAt(tree, 0.3, 0.3, 0.3, 3);
    NeighborKey<2, 1> key(tree, 10, tree.spaceRoot());
    // At depth 3, 0.3 falls in cell 2 (0.3 * 8 = 2.4), so the window spans offsets 0 to 3 on each
    // axis. All of them lie inside the cube, and each null counted here is a node that does not
    // exist yet.
    EXPECT_GT((missingInside<2, 1>(key.get(n, false), n)), 0);
    // A neighbour cell in another parent grows after the window was taken.
    RegularTreeNode* m = refineAt(tree, 0.3 - 0.125, 0.3, 0.3, 3);
    const auto& grown = key.get(n, false);
    // 0.175 * 8 = 1.4 puts m at x offset 1, one below n. Its slot is 1 - 2 + 2 = 1 on x and the
    // centre slot 2 on y and z.
    EXPECT_EQ(grown.n[1][2][2], m);
    // The count is dropped on purpose: the call is made for the expectations inside it, which
    // check the depth and offset of each node found.
    missingInside<2, 1>(grown, n);
    // Creating fills every place inside the cube, and asking again without
    // creating keeps that window.
    EXPECT_EQ((missingInside<2, 1>(key.get(n, true), n)), 0);
    EXPECT_EQ((missingInside<2, 1>(key.get(n, false), n)), 0);
    // A sibling's window derives from the same parent window.
    RegularTreeNode* s = n->parent->children + (n->childIndex() ^ 1);
    EXPECT_EQ((missingInside<2, 1>(key.get(s, true), s)), 0);
}

class FinalizedTree : public ::testing::Test {
protected:
    void SetUp() override {
        deep_ = refineAt(tree_, 0.3, 0.6, 0.2, 7);
        tree_.renumberNodes();
        // Must be read between the two calls: map_ is addressed by the index from renumberNodes,
        // and finalize gives the node a new one.
        deepIndex_ = deep_->nodeData.nodeIndex;
        // The predicate marks deep_ as the one node with data, so the other nodes are there for
        // completeness or as neighbours.
        map_ = tree_.finalize(5, [&](const RegularTreeNode* n) { return n == deep_; });
    }
    FEMTree tree_;
    RegularTreeNode* deep_ = nullptr;
    int deepIndex_ = -1;
    std::vector<int> map_;
};

TEST_F(FinalizedTree, UnitCubeSitsTwoLevelsDown) {
    EXPECT_EQ(tree_.depthOffset(), 2);
    const RegularTreeNode* s = tree_.spaceRoot();
    EXPECT_EQ(s->depth, 2);
    // Depth 2 has four cells per axis and the cube takes cell 2 on each. Local depth and offset
    // are measured from that cell, so the space root reads as depth 0 at (0, 0, 0).
    for (int d = 0; d < 3; ++d) EXPECT_EQ(s->offset[d], 2);
    int off[3];
    tree_.localOffset(s, off);
    EXPECT_EQ(tree_.localDepth(s), 0);
    EXPECT_EQ(off[0] | off[1] | off[2], 0);
    EXPECT_TRUE(tree_.isSpaceNode(s));
    EXPECT_TRUE(s->nodeData.flags & kSpaceFlag);
    // The siblings of the space root cover the area just outside the cube: they take part in the
    // solve tree but are not space nodes.
    for (int c = 1; c < 8; ++c) {
        EXPECT_TRUE(FEMTree::isActive(s + c));
        EXPECT_FALSE(tree_.isSpaceNode(s + c));
    }
    // Counted from the cube, so the two levels added above it do not change the 7 given to
    // refineAt.
    EXPECT_EQ(tree_.maxDepth(), 7);
    EXPECT_EQ(map_[static_cast<size_t>(deepIndex_)], deep_->nodeData.nodeIndex);
    EXPECT_TRUE(FEMTree::isActive(deep_));
}

TEST_F(FinalizedTree, CompleteToFullDepthEvenWithoutSamples) {
    int checked = 0;
    for (RegularTreeNode* n = tree_.treeRoot(); n; n = nextNode(tree_.treeRoot(), n)) {
        const int L = tree_.localDepth(n);
        // A negative local depth means a node above the cube. Level 5 is the full depth, so levels
        // 0 to 4 are the ones that must have children.
        if (L < 0 || L > 4) continue;
        int off[3];
        tree_.localOffset(n, off);
        bool near = true;
        // Accepts the cube and a ring one cell wide around it: at L = 4 the cube has offsets 0 to
        // 15 and the ring adds -1 and 16.
        for (int d = 0; d < 3; ++d) near = near && off[d] >= -1 && off[d] <= (1 << L);
        if (!near) continue;
        EXPECT_NE(n->children, nullptr);
        ++checked;
    }
    // Without this the test would pass if the loop skipped all nodes.
    EXPECT_GT(checked, 0);
}

TEST_F(FinalizedTree, SortedByDepthThenSliceAndIndexedBySortedPosition) {
    const auto& sorted = tree_.sortedNodes();
    for (size_t k = 0; k < sorted.size(); ++k) {
        EXPECT_EQ(sorted[k]->nodeData.nodeIndex, int(k));
        EXPECT_TRUE(FEMTree::isActive(sorted[k]));
        if (k) {
            const RegularTreeNode* a = sorted[k - 1];
            const RegularTreeNode* b = sorted[k];
            // Equal z offsets are allowed because a slice holds many nodes, and the order inside a
            // slice is not checked.
            ASSERT_TRUE(a->depth < b->depth || (a->depth == b->depth && a->offset[2] <= b->offset[2]));
        }
    }
    for (int D = 0; D < tree_.levels(); ++D)
        for (int s = 0; s < (1 << D); ++s)
            for (int k = tree_.sliceStart(D, s); k < tree_.sliceStart(D, s + 1); ++k) {
                EXPECT_EQ(sorted[static_cast<size_t>(k)]->depth, D);
                EXPECT_EQ(sorted[static_cast<size_t>(k)]->offset[2], s);
            }
    // Inactive nodes carry no index.
    for (RegularTreeNode* n = tree_.treeRoot(); n; n = nextNode(tree_.treeRoot(), n))
        if (!FEMTree::isActive(n)) {
            EXPECT_EQ(n->nodeData.nodeIndex, -1);
        }
}

TEST_F(FinalizedTree, SubtreesWithoutDataBelowFullDepthAreGhosts) {
    // The far corner of the cube holds nothing below depth 5 and is not near the data.
    RegularTreeNode* n = tree_.spaceRoot();
    // Taking child 7 five times adds 1 to all three offsets at each level, ending at local offset
    // 31 on each axis, the last cell of depth 5.
    for (int l = 0; l < 5; ++l) n = n->children + 7;
    EXPECT_EQ(tree_.localDepth(n), 5);
    EXPECT_TRUE(FEMTree::isActive(n));
    // A ghost may still have its node block allocated, so inactive children are as acceptable as
    // none.
    if (n->children) {
        EXPECT_FALSE(FEMTree::isActive(n->children));
    }
    // The sampled leaf's two-ring of same-depth neighbours is active.
    EXPECT_TRUE(FEMTree::isActive(deep_->parent));
}

TEST(PoissonNodeData, SparseDataAtAHighIndex) {
    SparseNodeData<float> data;
    RegularTreeNode n;
    n.nodeData.nodeIndex = 5000;
    EXPECT_EQ(data.find(&n), nullptr);
    data.at(&n) = 2.f;
    // The index range grows to the highest index plus one, while size counts the single value
    // stored. Indices between have no slot and read as -1.
    EXPECT_EQ(data.indexCount(), 5001u);
    EXPECT_EQ(data.size(), 1u);
    EXPECT_EQ(data.slotOfIndex(5000), 0);
    EXPECT_EQ(data.slotOfIndex(4999), -1);
    RegularTreeNode m;
    m.nodeData.nodeIndex = 4999;
    EXPECT_EQ(data.find(&m), nullptr);
    // Inactive nodes have index -1, so find has to reject it before using it as a position.
    m.nodeData.nodeIndex = -1;
    EXPECT_EQ(data.find(&m), nullptr);
    EXPECT_EQ(data.find(nullptr), nullptr);
}

TEST(PoissonNodeData, BlockedVectorGrowsByWholeBlocksAndRefusesShrinking) {
    BlockedVector<int> v(-1);
    // Growing returns the last valid index, here 1023, and 1024 elements fill exactly one block.
    EXPECT_EQ(v.resize(1024, 7), 1023u);
    EXPECT_EQ(v.blockCount(), 1u);
    int* first = &v[0];
    EXPECT_EQ(v.resize(1025, 7), 1024u);
    EXPECT_EQ(v.blockCount(), 2u);
    EXPECT_EQ(&v[0], first);  // elements never move
    EXPECT_EQ(v[1024], 7);
    // A request below the current size changes nothing and returns the size itself, not a last
    // index.
    EXPECT_EQ(v.resize(10, 0), 1025u);
    EXPECT_EQ(v.size(), 1025u);
}

TEST(PoissonNodeData, DenseDataLookupRespectsItsSize) {
    DenseNodeData d(4);
    RegularTreeNode n;
    n.nodeData.nodeIndex = 3;
    ASSERT_NE(d.find(&n), nullptr);
    // With size 4 the last valid index is 3, so index 4 is the first that must give null.
    n.nodeData.nodeIndex = 4;
    EXPECT_EQ(d.find(&n), nullptr);
    EXPECT_EQ(d.find(nullptr), nullptr);
}

}  // namespace
}  // namespace velkora::poisson
