#pragma once
// The adaptive octree over the unit cube on which every field of the
// reconstruction lives.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/fem_tree_node.h"
#include "velkora/poisson/node_data.h"

namespace velkora::poisson {

// Hands out broods of nodes from fixed blocks that are freed all at once.
class NodeAllocator {
public:
    explicit NodeAllocator(int blockSize);
    // n consecutive zeroed records; null for n == 0.
    RegularTreeNode* newElements(int n);
    void reset();
    int blockSize() const { return blockSize_; }
    size_t blockCount() const { return blocks_.size(); }

private:
    int blockSize_;
    int index_ = -1;
    int remains_ = 0;
    std::vector<std::unique_ptr<RegularTreeNode[]>> blocks_;
};

class FEMTree {
public:
    explicit FEMTree(int blockSize = 4096);
    FEMTree(const FEMTree&) = delete;
    FEMTree& operator=(const FEMTree&) = delete;
    ~FEMTree();

    RegularTreeNode* treeRoot() const { return treeRoot_; }
    RegularTreeNode* spaceRoot() const { return spaceRoot_; }
    int depthOffset() const { return depthOffset_; }
    int maxDepth() const { return maxDepth_; }
    int nodeCount() const { return nodeCount_.load(); }

    int localDepth(const RegularTreeNode* n) const { return int(n->depth) - depthOffset_; }
    int localInset(int rawDepth) const { return depthOffset_ > 1 && rawDepth > 0 ? (1 << (rawDepth - 1)) : 0; }
    void localOffset(const RegularTreeNode* n, int off[3]) const {
        const int inset = localInset(n->depth);
        for (int d = 0; d < 3; ++d) off[d] = int(n->offset[d]) - inset;
    }
    static bool isActive(const RegularTreeNode* n) {
        return n && n->parent && !(n->parent->nodeData.flags & kGhostFlag);
    }
    bool isSpaceNode(const RegularTreeNode* n) const;
    // Active, valid and carrying the given flag.
    static bool isValid(const RegularTreeNode* n, uint8_t flag) {
        return isActive(n) && (n->nodeData.flags & flag);
    }

    // Makes the node's 8 children (new indices from the node counter).
    void initChildren(RegularTreeNode* node);
    // Gives the next node index, as every new node gets.
    void initNode(RegularTreeNode* node) { node->nodeData.nodeIndex = nodeCount_.fetch_add(1); }

    // Every node from the top root in pre-order gets the next index, flags 0.
    void renumberNodes();

    // Turns the sampled tree into the solving tree (see the header comment of
    // fem_tree.cpp): `hasData` tells which nodes below the full depth keep
    // their subtrees; returns the map old node index -> sorted index.
    std::vector<int> finalize(int fullDepth, const std::function<bool(const RegularTreeNode*)>& hasData);

    // Sorted tables (after finalize): nodes of raw depth D and z slice s are
    // sortedNodes()[sliceStart(D, s) .. sliceStart(D, s + 1)).
    const std::vector<RegularTreeNode*>& sortedNodes() const { return sortedNodes_; }
    int sortedCount() const { return static_cast<int>(sortedNodes_.size()); }
    int levels() const { return static_cast<int>(sliceStart_.size()); }
    int sliceStart(int rawDepth, int slice) const { return sliceStart_[rawDepth][slice]; }
    // Sorted index range of a local depth (empty outside the tree).
    int depthBegin(int localDepth) const;
    int depthEnd(int localDepth) const;

    // Marks the nodes carrying a solution function (0x02) and a normal-field
    // function (0x04); both are cached.
    void setValidFEMFlags();
    void setValidNormalFlags();

    static int height(const RegularTreeNode* n);

private:
    void newBrood(RegularTreeNode*& brood);
    void resetDepthAndOffset(RegularTreeNode* root, int depth, const int offset[3]);
    void completeToDepth(RegularTreeNode* node, int fullDepth);
    void sortNodes();

    std::unique_ptr<NodeAllocator> allocator_;
    std::vector<std::unique_ptr<RegularTreeNode[]>> heapBroods_;
    std::atomic<int> nodeCount_{0};
    RegularTreeNode* treeRoot_ = nullptr;
    RegularTreeNode* spaceRoot_ = nullptr;
    int depthOffset_ = 0;
    int maxDepth_ = 0;
    bool solutionFlagsSet_ = false;
    bool normalFlagsSet_ = false;
    std::vector<std::vector<int>> sliceStart_;
    std::vector<RegularTreeNode*> sortedNodes_;
};

// Same-depth window of (A + B + 1)^3 nodes around a node, cached per raw depth
// and derived from the parent's window. Entry (i, j, k) is the node whose
// offset differs by (i - A, j - A, k - A); x outermost.
template <int A, int B>
class NeighborKey {
public:
    static constexpr int W = A + B + 1;
    struct Window {
        RegularTreeNode* n[W][W][W];
        RegularTreeNode* centre() const { return n[A][A][A]; }
        void clear() { std::fill(&n[0][0][0], &n[0][0][0] + W * W * W, nullptr); }
        bool hasNull() const {
            for (int i = 0; i < W * W * W; ++i)
                if (!(&n[0][0][0])[i]) return true;
            return false;
        }
    };

    // `root` is where derivation stops (its window holds only itself): the top
    // root after finalisation, the space root before it.
    // A key on a tree that no longer changes (`frozen`) also reuses windows
    // that hold null entries.
    NeighborKey(FEMTree& tree, int maxRawDepth, const RegularTreeNode* root = nullptr, bool frozen = false)
        : tree_(tree), root_(root), frozen_(frozen), windows_(static_cast<size_t>(maxRawDepth) + 1),
          created_(windows_.size(), 0) {
        for (auto& w : windows_) w.clear();
    }

    Window& get(RegularTreeNode* node, bool create) {
        const int D = node->depth;
        if (static_cast<size_t>(D) >= windows_.size()) {
            windows_.resize(static_cast<size_t>(D) + 1);
            windows_.back().clear();
            created_.resize(windows_.size(), 0);
        }
        Window& w = windows_[D];
        // A window built with `create` has a null entry only outside the root,
        // which no later growth fills, so it stays exact.
        if (w.centre() == node && (frozen_ || created_[D] || !w.hasNull())) return w;
        for (size_t d = static_cast<size_t>(D) + 1; d < windows_.size() && windows_[d].centre(); ++d) windows_[d].clear();
        w.clear();
        created_[D] = create;
        if (!node->parent || node == root_) {
            w.n[A][A][A] = node;
            return w;
        }
        Window& pw = get(node->parent, create);
        const int c = node->childIndex();
        const Axis& ax = kAxes[c & 1];
        const Axis& ay = kAxes[(c >> 1) & 1];
        const Axis& az = kAxes[(c >> 2) & 1];
        for (int i = 0; i < W; ++i)
            for (int j = 0; j < W; ++j) {
                RegularTreeNode* const* prow = pw.n[ax.parent[i]][ay.parent[j]];
                const int bij = ax.bit[i] | (ay.bit[j] << 1);
                for (int k = 0; k < W; ++k) {
                    RegularTreeNode* p = prow[az.parent[k]];
                    if (!p) continue;
                    if (!p->children) {
                        if (!create) continue;
                        tree_.initChildren(p);
                    }
                    w.n[i][j][k] = p->children + (bij | (az.bit[k] << 2));
                }
            }
        return w;
    }

private:
    // Per axis and child bit: the parent-window slot and child bit of every window slot.
    struct Axis {
        int parent[W];
        int bit[W];
    };
    static constexpr Axis axisFor(int childBit) {
        Axis a{};
        for (int i = 0; i < W; ++i) {
            const int r = childBit + i - A;
            a.parent[i] = floorDiv2(r) + A;
            a.bit[i] = r & 1;
        }
        return a;
    }
    static constexpr Axis kAxes[2] = {axisFor(0), axisFor(1)};

    static constexpr int floorDiv2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
    FEMTree& tree_;
    const RegularTreeNode* root_;
    bool frozen_;
    std::vector<Window> windows_;
    std::vector<uint8_t> created_;
};

}  // namespace velkora::poisson
