/*
 * Builds an octree in which the unit cube is one subtree of a larger tree, then indexes it. Nodes
 * come in broods of eight, taken from a block allocator or from separate heap arrays that own
 * them; the links between nodes are plain pointers into that storage. finalize inserts a level
 * above the cube, refines to the full depth, ghosts deeper subtrees without data, activates
 * neighbours and sorts the nodes. Depth ranges and validity flags read that sorted array, so they
 * need finalize to have run.
 */
#include "velkora/poisson/fem_tree.h"

#include <algorithm>

#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {

NodeAllocator::NodeAllocator(int blockSize) : blockSize_(blockSize) {}

// Elements are adjacent because callers reach a brood by pointer arithmetic from its first node. A
// request that doesn't fit leaves the block's tail unused: with 20 per block, two broods of 8
// leave 4, and the third starts a new block.
RegularTreeNode* NodeAllocator::newElements(int n) {
    if (n <= 0) return nullptr;
    if (n > blockSize_) raisePoissonErrorf("[ERROR] Allocator: elements bigger than block-size: %d>%d\n", n, blockSize_);
    if (remains_ < n) {
        if (index_ == static_cast<int>(blocks_.size()) - 1) {
            try {
                blocks_.emplace_back(new RegularTreeNode[static_cast<size_t>(blockSize_)]());
            } catch (const std::bad_alloc&) {
                raisePoissonError("[ERROR] Failed to allocate memory\n");
            }
        }
        ++index_;
        remains_ = blockSize_;
    }
    RegularTreeNode* out = blocks_[static_cast<size_t>(index_)].get() + (blockSize_ - remains_);
    remains_ -= n;
    return out;
}

// Frees the blocks themselves, so pointers handed out earlier dangle after this call.
void NodeAllocator::reset() {
    blocks_.clear();
    index_ = -1;
    remains_ = 0;
}

// The space root is child 0 of the tree root. Resetting it to depth 0 makes depths in its subtree
// count from the unit cube until finalize renumbers from the tree root.
FEMTree::FEMTree(int blockSize) {
    if (blockSize > 0) allocator_ = std::make_unique<NodeAllocator>(blockSize);
    newBrood(treeRoot_);
    initChildren(treeRoot_);
    spaceRoot_ = treeRoot_->children;
    const int zero[3] = {0, 0, 0};
    resetDepthAndOffset(spaceRoot_, 0, zero);
    depthOffset_ = 0;
}

FEMTree::~FEMTree() = default;

// Makes eight nodes without a parent; the caller links them. Bit d of the child number gives the
// offset on axis d, so child 5 gets (1, 0, 1).
void FEMTree::newBrood(RegularTreeNode*& brood) {
    if (allocator_) {
        brood = allocator_->newElements(8);
    } else {
        heapBroods_.emplace_back(new RegularTreeNode[8]());
        brood = heapBroods_.back().get();
    }
    for (int c = 0; c < 8; ++c) {
        brood[c] = RegularTreeNode();
        initNode(brood + c);
        for (int d = 0; d < 3; ++d) brood[c].offset[d] = static_cast<uint16_t>((c >> d) & 1);
    }
}

// Expects a node without children, since an existing children pointer would be overwritten. A
// child's offset doubles the parent's and adds its own bit: parent offset 3 gives 6 or 7 on that
// axis.
void FEMTree::initChildren(RegularTreeNode* node) {
    RegularTreeNode* kids = nullptr;
    try {
        if (allocator_) {
            kids = allocator_->newElements(8);
        } else {
            heapBroods_.emplace_back(new RegularTreeNode[8]());
            kids = heapBroods_.back().get();
        }
    } catch (const std::bad_alloc&) {
        kids = nullptr;
    }
    if (!kids)
        raisePoissonError(
            "[ERROR] RegularTreeNode::initChildren: Failed to initialize children in RegularTreeNode::initChildren\n");
    node->children = kids;
    for (int c = 0; c < 8; ++c) {
        RegularTreeNode& k = kids[c];
        k = RegularTreeNode();
        k.parent = node;
        initNode(&k);
        k.depth = static_cast<uint16_t>(node->depth + 1);
        for (int d = 0; d < 3; ++d) k.offset[d] = static_cast<uint16_t>(2 * node->offset[d] + ((c >> d) & 1));
    }
}

void FEMTree::resetDepthAndOffset(RegularTreeNode* root, int depth, const int offset[3]) {
    root->depth = static_cast<uint16_t>(depth);
    for (int d = 0; d < 3; ++d) root->offset[d] = static_cast<uint16_t>(offset[d]);
    for (RegularTreeNode* n = nextNode(root, root); n; n = nextNode(root, n)) {
        const RegularTreeNode* p = n->parent;
        const int c = n->childIndex();
        n->depth = static_cast<uint16_t>(p->depth + 1);
        for (int d = 0; d < 3; ++d) n->offset[d] = static_cast<uint16_t>(2 * p->offset[d] + ((c >> d) & 1));
    }
}

bool FEMTree::isSpaceNode(const RegularTreeNode* n) const {
    if (!n) return false;
    const int L = localDepth(n);
    if (L < 0) return false;
    int off[3];
    localOffset(n, off);
    for (int d = 0; d < 3; ++d)
        if (off[d] < 0 || off[d] >= (1 << L)) return false;
    return true;
}

int FEMTree::height(const RegularTreeNode* n) {
    if (!n->children) return 0;
    int h = 0;
    for (int c = 0; c < 8; ++c) h = std::max(h, height(n->children + c));
    return h + 1;
}

void FEMTree::renumberNodes() {
    nodeCount_ = 0;
    for (RegularTreeNode* n = treeRoot_; n; n = nextNode(treeRoot_, n)) {
        n->nodeData.nodeIndex = nodeCount_.fetch_add(1);
        n->nodeData.flags = 0;
    }
}

// Refines the unit cube plus one ring of cells around it: at local depth 2, offsets -1 to 4 pass,
// while the cube itself covers 0 to 3. Nodes above the space root have no offset test.
void FEMTree::completeToDepth(RegularTreeNode* node, int fullDepth) {
    const int L = localDepth(node);
    if (L >= fullDepth) return;
    if (L >= 0) {
        int off[3];
        localOffset(node, off);
        for (int d = 0; d < 3; ++d)
            if (off[d] < -1 || off[d] > (1 << L)) return;
    }
    if (!node->children) initChildren(node);
    for (int c = 0; c < 8; ++c) completeToDepth(node->children + c, fullDepth);
}

std::vector<int> FEMTree::finalize(int fullDepth, const std::function<bool(const RegularTreeNode*)>& hasData) {
    // One level above the unit cube so that the functions on its far faces
    // (local offset 2^L) and the neighbours of its boundary cells have nodes.
    depthOffset_ = 1;
    while (depthOffset_ < 2) {
        RegularTreeNode* brood = nullptr;
        newBrood(brood);
        RegularTreeNode* oldParent = spaceRoot_->parent;
        RegularTreeNode* oldBrood = oldParent->children;
        // The single pass picks child 7, whose offset is (1, 1, 1). The space root, child 0 of the
        // old brood, thereby lands at depth 2 with offset (2, 2, 2) in a range of 0 to 3, leaving
        // cells on both sides of the cube along each axis.
        RegularTreeNode* holder = brood + (depthOffset_ <= 1 ? 7 : 0);
        oldParent->children = brood;
        for (int c = 0; c < 8; ++c) brood[c].parent = oldParent;
        holder->children = oldBrood;
        for (int c = 0; c < 8; ++c) oldBrood[c].parent = holder;
        ++depthOffset_;
    }
    const int zero[3] = {0, 0, 0};
    resetDepthAndOffset(treeRoot_, 0, zero);
    maxDepth_ = height(spaceRoot_);
    if (!treeRoot_->children) initChildren(treeRoot_);
    fullDepth = std::clamp(fullDepth, 0, maxDepth_);
    for (int c = 0; c < 8; ++c) completeToDepth(treeRoot_->children + c, fullDepth);

    // Ghost every subtree below the full depth, then revive the ones that hold data.
    for (RegularTreeNode* n = treeRoot_; n; n = nextNode(treeRoot_, n)) {
        // The ghost flag sits on the parent and hides its children. A parent is reset before its
        // children are visited, so this line can't wipe what they set.
        n->nodeData.flags = 0;
        if (n->parent) {
            if (localDepth(n) > fullDepth) n->parent->nodeData.flags |= kGhostFlag;
            else n->parent->nodeData.flags &= static_cast<uint8_t>(~kGhostFlag);
        }
    }
    std::function<bool(RegularTreeNode*)> keep = [&](RegularTreeNode* n) -> bool {
        bool any = false;
        // The recursive call stands before "|| any" so that it runs for each child; the other way
        // round, the first hit would leave later subtrees unexamined and still ghosted.
        if (n->children)
            for (int c = 0; c < 8; ++c) any = keep(n->children + c) || any;
        if (n->children && localDepth(n) >= fullDepth) {
            if (any) n->nodeData.flags &= static_cast<uint8_t>(~kGhostFlag);
            else n->nodeData.flags |= kGhostFlag;
        }
        return any || hasData(n);
    };
    keep(treeRoot_);

    // Every active node's two-ring of same-depth neighbours becomes active too.
    {
        NeighborKey<2, 2> key(*this, maxDepth_ + depthOffset_);
        // Nodes with children by depth, in traversal order; a window can give a
        // leaf of the next depth up children, and that node joins its list.
        constexpr uint8_t kListed = 0x40;
        std::vector<std::vector<RegularTreeNode*>> byDepth(static_cast<size_t>(std::max(maxDepth_, 0)));
        for (RegularTreeNode* n = treeRoot_; n; n = nextNode(treeRoot_, n)) {
            const int L = localDepth(n);
            if (n->children && L >= 0 && L < maxDepth_) {
                byDepth[static_cast<size_t>(L)].push_back(n);
                n->nodeData.flags |= kListed;
            }
        }
        // Runs from fine to coarse: a parent activated at depth i is queued for depth i - 1, which
        // is still to come, so activation carries on into the coarser levels.
        for (int i = maxDepth_ - 1; i >= 0; --i) {
            for (size_t k = 0; k < byDepth[static_cast<size_t>(i)].size(); ++k) {
                RegularTreeNode* n = byDepth[static_cast<size_t>(i)][k];
                if ((n->nodeData.flags & kGhostFlag) || !n->parent) continue;
                // The parents of n's two-ring are its parent's one-ring: each
                // gets children, in the order the ring's window would give them.
                auto& w = key.get(n->parent, true);
                // Indices 1 to 3 are the one-ring around the window's centre, 2. For a node at
                // offset 6 the two-ring spans 4 to 8, whose parents are 2 to 4: parent 3 and its
                // neighbours.
                for (int a = 1; a <= 3; ++a)
                    for (int b = 1; b <= 3; ++b)
                        for (int c = 1; c <= 3; ++c) {
                            RegularTreeNode* p = w.n[a][b][c];
                            if (!p) continue;
                            if (!p->children) initChildren(p);
                            p->nodeData.flags &= static_cast<uint8_t>(~kGhostFlag);
                            if (i > 0 && !(p->nodeData.flags & kListed) && localDepth(p) == i - 1) {
                                p->nodeData.flags |= kListed;
                                byDepth[static_cast<size_t>(i - 1)].push_back(p);
                            }
                        }
            }
        }
        for (RegularTreeNode* n = treeRoot_; n; n = nextNode(treeRoot_, n)) n->nodeData.flags &= static_cast<uint8_t>(~kListed);
    }

    const int oldCount = nodeCount();
    sortNodes();
    // Takes an old node index to its sorted position, with -1 where no sorted node had that index.
    // The loop must read the old index before overwriting it.
    std::vector<int> map(static_cast<size_t>(std::max(oldCount, nodeCount())), -1);
    for (size_t k = 0; k < sortedNodes_.size(); ++k) {
        RegularTreeNode* n = sortedNodes_[k];
        if (n->nodeData.nodeIndex >= 0 && static_cast<size_t>(n->nodeData.nodeIndex) < map.size())
            map[static_cast<size_t>(n->nodeData.nodeIndex)] = static_cast<int>(k);
        n->nodeData.nodeIndex = static_cast<int>(k);
    }
    for (RegularTreeNode* n : sortedNodes_) {
        n->nodeData.flags &= static_cast<uint8_t>(~kSpaceFlag);
        if (isSpaceNode(n)) n->nodeData.flags |= kSpaceFlag;
    }
    for (RegularTreeNode* n = treeRoot_; n; n = nextNode(treeRoot_, n))
        if (!n->parent || (n->parent->nodeData.flags & kGhostFlag)) n->nodeData.nodeIndex = -1;
    solutionFlagsSet_ = normalFlagsSet_ = false;
    return map;
}

// Counting sort by depth, then by offset on axis 2, keeping traversal order within a slice. Entry
// s + 1 first holds the count of slice s, and a running sum turns counts into starts: counts 3 and
// 2 at a depth beginning at 10 give 10, 13, 15.
void FEMTree::sortNodes() {
    const int levels = height(treeRoot_) + 1;
    sliceStart_.assign(static_cast<size_t>(levels), {});
    for (int D = 0; D < levels; ++D) sliceStart_[D].assign((size_t(1) << D) + 1, 0);
    for (RegularTreeNode* n = treeRoot_; n; n = nextNode(treeRoot_, n))
        if (isActive(n)) ++sliceStart_[n->depth][n->offset[2] + 1];
    int end = 0;
    for (int D = 0; D < levels; ++D) {
        auto& t = sliceStart_[D];
        t[0] = end;
        for (size_t s = 0; s + 1 < t.size(); ++s) t[s + 1] += t[s];
        end = t.back();
    }
    sortedNodes_.assign(static_cast<size_t>(end), nullptr);
    for (RegularTreeNode* n = treeRoot_; n; n = nextNode(treeRoot_, n))
        if (isActive(n)) sortedNodes_[static_cast<size_t>(sliceStart_[n->depth][n->offset[2]]++)] = n;
    end = 0;
    for (int D = 0; D < levels; ++D) {
        auto& t = sliceStart_[D];
        // Placing the nodes moved each start up to the next slice's, giving 13, 15, 15 in that
        // example; shifting by one entry restores 10, 13, 15.
        for (size_t s = t.size() - 1; s >= 1; --s) t[s] = t[s - 1];
        t[0] = end;
        end = t.back();
    }
}

// With a depth offset of 2, local depth 3 reads table 5. Outside the tables this and depthEnd both
// return 0, which makes an empty range.
int FEMTree::depthBegin(int localDepth) const {
    const int D = localDepth + depthOffset_;
    if (D < 0 || D >= levels()) return 0;
    return sliceStart_[D].front();
}

int FEMTree::depthEnd(int localDepth) const {
    const int D = localDepth + depthOffset_;
    if (D < 0 || D >= levels()) return 0;
    return sliceStart_[D].back();
}

// Accepts offsets 0 to 2^L inclusive, one more per axis than the cube has cells, so L = 2 admits 0
// to 4. Repeat calls do nothing until finalize clears the guard.
void FEMTree::setValidFEMFlags() {
    if (solutionFlagsSet_) return;
    solutionFlagsSet_ = true;
    for (RegularTreeNode* n : sortedNodes_) {
        n->nodeData.flags &= static_cast<uint8_t>(~kSolutionFlag);
        const int L = localDepth(n);
        if (!isActive(n) || L < 0) continue;
        int off[3];
        localOffset(n, off);
        bool inside = true;
        for (int d = 0; d < 3; ++d) inside = inside && off[d] >= 0 && off[d] <= (1 << L);
        if (inside) n->nodeData.flags |= kSolutionFlag;
    }
}

void FEMTree::setValidNormalFlags() {
    if (normalFlagsSet_) return;
    normalFlagsSet_ = true;
    for (RegularTreeNode* n : sortedNodes_) {
        n->nodeData.flags &= static_cast<uint8_t>(~kNormalFlag);
        if (isActive(n) && isSpaceNode(n)) n->nodeData.flags |= kNormalFlag;
    }
}

}  // namespace velkora::poisson
