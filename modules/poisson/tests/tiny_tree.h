#pragma once
// Small trees for the tree and extraction tests: refined along a point,
// finalised, with hand-set coefficients.

#include <memory>
#include <stdexcept>
#include <vector>

#include "velkora/poisson/fem_tree.h"

namespace velkora::poisson::testing {

// Grows the space root down to `depth` along the cell that holds (x, y, z)
// and returns that cell.
inline RegularTreeNode* refineAt(FEMTree& tree, double x, double y, double z, int depth) {
    RegularTreeNode* n = tree.spaceRoot();
    double c[3] = {0.5, 0.5, 0.5}, w = 1.0;
    const double p[3] = {x, y, z};
    for (int l = 0; l < depth; ++l) {
        if (!n->children) tree.initChildren(n);
        w /= 2;
        int ch = 0;
        for (int d = 0; d < 3; ++d) {
            if (p[d] > c[d]) {
                ch |= 1 << d;
                c[d] += w / 2;
            } else {
                c[d] -= w / 2;
            }
        }
        n = n->children + ch;
    }
    return n;
}

// Complete to local depth `fullDepth`; when `deepDepth` > fullDepth, the cell
// that holds (x, y, z) is refined down to that depth as well.
inline std::unique_ptr<FEMTree> tinyTree(int fullDepth, int deepDepth = 0, double x = 0.25, double y = 0.25, double z = 0.25) {
    auto tree = std::make_unique<FEMTree>();
    const RegularTreeNode* deep = refineAt(*tree, x, y, z, deepDepth > fullDepth ? deepDepth : fullDepth);
    tree->renumberNodes();
    tree->finalize(fullDepth, [&](const RegularTreeNode* m) { return m == deep; });
    tree->setValidFEMFlags();
    return tree;
}

// The active node of a local depth with these local offsets, or null.
inline RegularTreeNode* nodeAt(const FEMTree& tree, int L, int x, int y, int z) {
    for (int i = tree.depthBegin(L); i < tree.depthEnd(L); ++i) {
        RegularTreeNode* n = tree.sortedNodes()[size_t(i)];
        int o[3];
        tree.localOffset(n, o);
        if (o[0] == x && o[1] == y && o[2] == z && FEMTree::isActive(n)) return n;
    }
    return nullptr;
}

// Sets the coefficient of the function of depth L at grid point (x, y, z).
inline void setCoefficient(const FEMTree& tree, std::vector<float>& solution, int L, int x, int y, int z, float value) {
    RegularTreeNode* n = nodeAt(tree, L, x, y, z);
    if (!n) throw std::runtime_error("no node at the requested place");
    solution[size_t(n->nodeData.nodeIndex)] = value;
}

}  // namespace velkora::poisson::testing
