#include "velkora/poisson/solution_evaluator.h"

#include <algorithm>
#include <cmath>

#include "velkora/poisson/bspline.h"
#include "parallel_chunks.h"
#include "velkora/poisson/fem_integrator.h"

namespace velkora::poisson {

CornerLookup::CornerLookup(const FEMTree& tree) : tree_(tree), levels_(static_cast<size_t>(tree.levels()) + 1) {}

const std::array<RegularTreeNode*, 8>& CornerLookup::corners(int R, int rx, int ry, int rz) {
    Level& lv = levels_[static_cast<size_t>(R)];
    if (lv.key[0] == rx && lv.key[1] == ry && lv.key[2] == rz) return lv.n;
    lv.key[0] = rx;
    lv.key[1] = ry;
    lv.key[2] = rz;
    if (R == 0) {
        lv.n.fill(nullptr);
        if (rx == 0 && ry == 0 && rz == 0) lv.n[0] = tree_.treeRoot();
        return lv.n;
    }
    const int q[3] = {rx, ry, rz};
    const auto& parent = corners(R - 1, rx >> 1, ry >> 1, rz >> 1);
    for (int c = 0; c < 8; ++c) {
        int pc = 0, child = 0;
        for (int d = 0; d < 3; ++d) {
            const int t = q[d] + ((c >> d) & 1);
            pc |= ((t >> 1) - (q[d] >> 1)) << d;
            child |= (t & 1) << d;
        }
        RegularTreeNode* p = parent[static_cast<size_t>(pc)];
        lv.n[static_cast<size_t>(c)] =
            p && p->children && !(p->nodeData.flags & kGhostFlag) ? p->children + child : nullptr;
    }
    return lv.n;
}

SolutionEvaluator::SolutionEvaluator(const FEMTree& tree, const std::vector<float>& solution)
    : tree_(tree), solution_(solution), lookup_(tree) {}

double SolutionEvaluator::valueAtDepth(int L, const cv::Point3d& p, const float* coefficients) {
    const int res = 1 << L;
    const double pp[3] = {std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0), std::clamp(p.z, 0.0, 1.0)};
    int q[3];
    for (int d = 0; d < 3; ++d) q[d] = std::clamp(static_cast<int>(std::floor(pp[d] * res)), 0, res - 1);
    const int R = L + tree_.depthOffset();
    const int inset = tree_.localInset(R);
    const auto& c = lookup_.corners(R, q[0] + inset, q[1] + inset, q[2] + inset);
    double v = 0.0;
    for (int k = 0; k < 8; ++k) {
        const RegularTreeNode* n = c[static_cast<size_t>(k)];
        if (!FEMTree::isValid(n, kSolutionFlag)) continue;
        const float coef = coefficients[n->nodeData.nodeIndex];
        if (coef == 0.f) continue;
        double w = coef;
        for (int d = 0; d < 3; ++d) w *= hatValue(L, q[d] + ((k >> d) & 1), pp[d]);
        v += w;
    }
    return v;
}

cv::Point3d SolutionEvaluator::gradient(const cv::Point3d& p) {
    cv::Point3d g(0, 0, 0);
    const double pp[3] = {std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0), std::clamp(p.z, 0.0, 1.0)};
    for (int L = 0; L <= tree_.maxDepth(); ++L) {
        const int res = 1 << L;
        int q[3];
        for (int d = 0; d < 3; ++d) q[d] = std::clamp(static_cast<int>(std::floor(pp[d] * res)), 0, res - 1);
        const int R = L + tree_.depthOffset();
        const int inset = tree_.localInset(R);
        const auto& c = lookup_.corners(R, q[0] + inset, q[1] + inset, q[2] + inset);
        for (int k = 0; k < 8; ++k) {
            const RegularTreeNode* n = c[static_cast<size_t>(k)];
            if (!FEMTree::isValid(n, kSolutionFlag)) continue;
            const double coef = solution_[static_cast<size_t>(n->nodeData.nodeIndex)];
            double v[3], s[3];
            for (int d = 0; d < 3; ++d) {
                const int o = q[d] + ((k >> d) & 1);
                v[d] = hatValue(L, o, pp[d]);
                // Within the cell the hat of its lower corner falls, the upper one rises.
                s[d] = ((k >> d) & 1) ? res : -res;
            }
            g.x += coef * s[0] * v[1] * v[2];
            g.y += coef * v[0] * s[1] * v[2];
            g.z += coef * v[0] * v[1] * s[2];
        }
    }
    return g;
}

double SolutionEvaluator::value(const cv::Point3d& p) {
    double v = 0.0;
    for (int L = 0; L <= tree_.maxDepth(); ++L) v += valueAtDepth(L, p, solution_.data());
    return v;
}

namespace {

// Calls f(fine node, coarse node, weight) for every valid fine node of depth
// L and the valid coarse solution functions it refines.
template <typename F>
void forEachRefinement(const FEMTree& tree, int L, F&& f, bool parallel) {
    if (L <= 0) return;
    auto body = [&](int b, int end) {
    NeighborKey<0, 1> key(const_cast<FEMTree&>(tree), L + tree.depthOffset(), nullptr, true);
    for (int i = b; i < end; ++i) {
        RegularTreeNode* n = tree.sortedNodes()[static_cast<size_t>(i)];
        if (!FEMTree::isValid(n, kSolutionFlag) || !n->parent) continue;
        Offsets fo;
        tree.localOffset(n, fo.data());
        auto& w = key.get(n->parent, false);
        for (int k = 0; k < 8; ++k) {
            RegularTreeNode* e = w.n[k >> 2][(k >> 1) & 1][k & 1];
            if (!FEMTree::isValid(e, kSolutionFlag)) continue;
            Offsets co;
            tree.localOffset(e, co.data());
            const double u = upSampleWeight3(L, co, fo);
            if (u != 0.0) f(n, e, static_cast<float>(u));
        }
    }
    };
    if (parallel) parallelChunks(tree.depthBegin(L), tree.depthEnd(L), 4096, body);
    else body(tree.depthBegin(L), tree.depthEnd(L));
}

}  // namespace

void prolongCoefficients(const FEMTree& tree, int L, std::vector<float>& acc) {
    forEachRefinement(tree, L, [&](RegularTreeNode* fine, RegularTreeNode* coarse, float u) {
        acc[static_cast<size_t>(fine->nodeData.nodeIndex)] += u * acc[static_cast<size_t>(coarse->nodeData.nodeIndex)];
    }, true);
}

void restrictToCoarser(const FEMTree& tree, int L, std::vector<float>& values) {
    forEachRefinement(tree, L, [&](RegularTreeNode* fine, RegularTreeNode* coarse, float u) {
        values[static_cast<size_t>(coarse->nodeData.nodeIndex)] += u * values[static_cast<size_t>(fine->nodeData.nodeIndex)];
    }, false);  // scatters into shared coarse slots
}

}  // namespace velkora::poisson
