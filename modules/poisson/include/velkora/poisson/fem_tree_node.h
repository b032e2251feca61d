#pragma once
// One octree cell. The eight children of a node are always made together as
// one brood of consecutive records.

#include <cstdint>

namespace velkora::poisson {

enum NodeFlag : uint8_t {
    kSpaceFlag = 0x01,     // inside the unit cube at a local depth >= 0
    kSolutionFlag = 0x02,  // carries a degree-1 (solution) function
    kNormalFlag = 0x04,    // carries a degree-2 (normal-field) function
    kGhostFlag = 0x80,     // the node's children are inactive
};

struct FEMTreeNodeData {
    int32_t nodeIndex = 0;
    uint8_t flags = 0;
};

struct RegularTreeNode {
    uint16_t depth = 0;
    uint16_t offset[3] = {0, 0, 0};
    RegularTreeNode* parent = nullptr;
    RegularTreeNode* children = nullptr;
    FEMTreeNodeData nodeData;

    int childIndex() const { return parent ? static_cast<int>(this - parent->children) : 0; }
};

// Depth-first pre-order step from `current` within the subtree of `root`;
// null after the last node.
inline const RegularTreeNode* nextNode(const RegularTreeNode* root, const RegularTreeNode* current) {
    if (!current) return root;
    if (current->children) return current->children;
    while (current != root) {
        const RegularTreeNode* parent = current->parent;
        if (!parent) return nullptr;
        if (current - parent->children < 7) return current + 1;
        current = parent;
    }
    return nullptr;
}
inline RegularTreeNode* nextNode(RegularTreeNode* root, RegularTreeNode* current) {
    return const_cast<RegularTreeNode*>(
        nextNode(static_cast<const RegularTreeNode*>(root), static_cast<const RegularTreeNode*>(current)));
}

}  // namespace velkora::poisson
