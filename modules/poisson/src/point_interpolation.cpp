/*
 * Condenses the samples into one averaged point per active tree node. Sums of position, weight and
 * target are first collected at the nearest active node of each sample, then passed up the tree,
 * then divided into means and last scaled by depth. That order matters: the upward pass adds plain
 * sums, and means or depth-scaled weights could not be added that way.
 */
#include "velkora/poisson/point_interpolation.h"

#include <cmath>
#include <functional>

namespace velkora::poisson {

ApproximatePointInterpolationInfo buildPointInterpolationInfo(const FEMTree& tree,
                                                              const std::vector<PointSample>& samples,
                                                              float target, float weight) {
    ApproximatePointInterpolationInfo info(target, weight);
    auto& points = info.points();
    for (const PointSample& s : samples) {
        const RegularTreeNode* n = s.node;
        while (n && !FEMTree::isActive(n)) n = n->parent;
        // A sample of weight zero must not create an entry, because the division by the weight
        // below would then be 0 / 0.
        if (!n || s.weight == 0.f) continue;
        DualPointInfo& e = points.at(n);
        e.meanPosition += s.positionSum;
        e.weight += s.weight;
        e.weightedTarget += target * weight * s.weight;
    }
    // Every active ancestor gets the sums of its subtree.
    std::function<bool(const RegularTreeNode*, DualPointInfo&)> gather = [&](const RegularTreeNode* n,
                                                                             DualPointInfo& out) -> bool {
        if (!n->children || (n->nodeData.flags & kGhostFlag)) {
            const DualPointInfo* e = points.find(n);
            if (e) out = *e;
            return e != nullptr;
        }
        DualPointInfo sum;
        bool any = false;
        for (int c = 0; c < 8; ++c) {
            DualPointInfo child;
            if (gather(n->children + c, child)) {
                sum.meanPosition += child.meanPosition;
                sum.weight += child.weight;
                sum.weightedTarget += child.weightedTarget;
                any = true;
            }
        }
        if (!any) return false;
        if (FEMTree::isActive(n)) {
            // Looked up only after the recursion has returned, so entries added for descendants
            // cannot come between this lookup and its use.
            DualPointInfo& e = points.at(n);
            e.meanPosition += sum.meanPosition;
            e.weight += sum.weight;
            e.weightedTarget += sum.weightedTarget;
            out = e;
        } else {
            out = sum;
        }
        return true;
    };
    DualPointInfo root;
    gather(tree.spaceRoot(), root);
    for (size_t i = 0; i < points.size(); ++i) {
        DualPointInfo& e = points.entry(i);
        e.meanPosition /= e.weight;
        // With target 0.5, weight 4 and sample weights 1 and 3, the sum 8 becomes 2 here; at depth
        // 3 the weight 4 grows to 32 and the target to 64.
        e.weightedTarget /= e.weight;
    }
    for (const RegularTreeNode* n = tree.treeRoot(); n; n = nextNode(tree.treeRoot(), n)) {
        if (!FEMTree::isActive(n)) continue;
        DualPointInfo* e = points.find(n);
        if (!e) continue;
        const int k = tree.localDepth(n);  // depth weighting with exponent 1
        e->weight = k >= 0 ? e->weight * std::ldexp(1.f, k) : e->weight / std::ldexp(1.f, -k);
        e->weightedTarget = e->weight * e->weightedTarget;
    }
    // Sized last, once no further entries can be added, so that each entry has its slot.
    info.coarserValues().assign(points.size(), 0.f);
    return info;
}

}  // namespace velkora::poisson
