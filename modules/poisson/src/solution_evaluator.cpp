/*
 * Evaluates the solved function, which is a sum of hat functions at the grid points of every
 * depth, and moves coefficients between depths. Arbitrary points go through SolutionEvaluator,
 * which adds up all depths and finds the nodes through a cached corner lookup. Corners of leaves
 * go through tabulated basis values and read only three depths: the leaf's own, the next finer
 * one, and the parent depth. For the parent depth the coarser coefficients must have been
 * prolonged beforehand, depth by depth from the coarsest.
 */
#include "velkora/poisson/solution_evaluator.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "velkora/poisson/bspline.h"
#include "parallel_chunks.h"
#include "velkora/poisson/fem_integrator.h"

namespace velkora::poisson {

// One cached cell per absolute depth, so queries that stay close together reuse most of the path
// from the root.
CornerLookup::CornerLookup(const FEMTree& tree) : tree_(tree), levels_(static_cast<size_t>(tree.levels()) + 1) {}

// Finds the eight nodes whose offsets are the given one plus 0 or 1 per axis, with null for a node
// that does not exist. The result is a reference into the cache and holds only until another cell
// is asked for at the same depth. The cache is changed by every miss, so threads must not share an
// instance.
const std::array<RegularTreeNode*, 8>& CornerLookup::corners(int R, int rx, int ry, int rz) {
    Level& lv = levels_[static_cast<size_t>(R)];
    if (lv.key[0] == rx && lv.key[1] == ry && lv.key[2] == rz) return lv.n;
    lv.key[0] = rx;
    lv.key[1] = ry;
    lv.key[2] = rz;
    if (R == 0) {
        lv.n.fill(nullptr);
        // The root depth has a single node, so of the eight offsets only the first can exist, and
        // only in cell 0.
        if (rx == 0 && ry == 0 && rz == 0) lv.n[0] = tree_.treeRoot();
        return lv.n;
    }
    const int q[3] = {rx, ry, rz};
    const auto& parent = corners(R - 1, rx >> 1, ry >> 1, rz >> 1);
    for (int c = 0; c < 8; ++c) {
        int pc = 0, child = 0;
        for (int d = 0; d < 3; ++d) {
            // Splits each offset into a step between the parents and a child bit. From 5 the upper
            // corner is 6, the child 0 of the next parent; from 4 it is 5, the child 1 of the same
            // parent.
            const int t = q[d] + ((c >> d) & 1);
            pc |= ((t >> 1) - (q[d] >> 1)) << d;
            child |= (t & 1) << d;
        }
        RegularTreeNode* p = parent[static_cast<size_t>(pc)];
        // Children below a ghost node are treated as absent.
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
    // The clamp matters at the upper face: for p = 1 and 8 cells the floor gives 8, which is moved
    // into the last cell, 7.
    for (int d = 0; d < 3; ++d) q[d] = std::clamp(static_cast<int>(std::floor(pp[d] * res)), 0, res - 1);
    const int R = L + tree_.depthOffset();
    // Local offsets count from the unit cube's corner, while the lookup works on absolute offsets
    // in the larger tree, hence the inset.
    const int inset = tree_.localInset(R);
    const auto& c = lookup_.corners(R, q[0] + inset, q[1] + inset, q[2] + inset);
    double v = 0.0;
    // Of all hats at this depth only those at the cell's eight corners are nonzero at p, which
    // makes the sum a trilinear interpolation.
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

// Sums the exact derivatives of the same hats that value() adds up. The slopes are constant within
// a cell and jump at its faces, where the floor picks the upper cell, except at the cube's upper
// face.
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

// Tabulates the basis functions at grid points so that corner evaluation needs no polynomial work.
// It must run before the corner functions, with a depth no smaller than the one they are given.
void NodeEvaluator::set(int maxDepth) {
    depths_.assign(static_cast<size_t>(std::max(maxDepth, 0)) + 1, Depth());
    for (int L = 0; L <= maxDepth; ++L) {
        Depth& t = depths_[static_cast<size_t>(L)];
        t.res = 1 << L;
        const double res = t.res;
        // The first and last functions of a depth touch the boundary and get their own rows;
        // function 1 stands for all those between.
        const int reps[3] = {0, 1, t.res};
        for (int i = 0; i < 3; ++i) {
            const int o = reps[i];
            for (int j = -1; j <= 1; ++j) {
                const int e = o + j;
                // Column j + 1 holds the value at the grid point j steps from the function's own.
                t.corner[0][i][j + 1] = basisValue(L, o, e / res, 0);
                const double left = j != -1 ? basisValue(L, o, (e - 0.5) / res, 1) : 0.0;
                const double right = j != 1 ? basisValue(L, o, (e + 0.5) / res, 1) : 0.0;
                // The slope jumps at a grid point, so the mean of both sides is stored: 8 on the
                // left and -8 on the right give 0. At the ends of the support the outer side
                // counts as 0.
                t.corner[1][i][j + 1] = (left + right) / 2;
            }
            for (int j = -2; j <= 2; ++j) {
                // The same tables at half the spacing, for reading a function at the corners of
                // the next finer depth; five such points cover its support.
                const int e = 2 * o + j;
                t.child[0][i][j + 2] = basisValue(L, o, e / (2 * res), 0);
                const double left = j != -2 ? basisValue(L, o, (e - 0.5) / (2 * res), 1) : 0.0;
                const double right = j != 2 ? basisValue(L, o, (e + 0.5) / (2 * res), 1) : 0.0;
                t.child[1][i][j + 2] = (left + right) / 2;
            }
        }
    }
}

namespace {

// Rounds towards minus infinity, so -1 gives -1 and -3 gives -2. Plain division would put the
// function at -1 under parent 0.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// Adds coefficient x the product of three 1-D factors (value, slope) to
// (value, d/dx, d/dy, d/dz).
inline void addTerm(double acc[4], double coef, const double* fx, const double* fy, const double* fz) {
    const double v = fx[0] * fy[0] * fz[0];
    // The value alone cannot decide: a neighbouring hat is zero at the corner and still has a
    // slope there.
    if (v == 0.0 && fx[1] == 0.0 && fy[1] == 0.0 && fz[1] == 0.0) return;
    acc[0] += coef * v;
    acc[1] += coef * (fx[1] * fy[0] * fz[0]);
    acc[2] += coef * (fx[0] * fy[1] * fz[0]);
    acc[3] += coef * (fx[0] * fy[0] * fz[1]);
}

}  // namespace

// Value and gradient at corner q of a leaf, where bits 0, 1 and 2 of q select the upper side in x,
// y and z. The neighbours count here because their slopes reach the corner even where their values
// do not.
std::array<float, 4> getCornerValueAndGradient(const FEMTree& tree, NeighborKey<1, 2>& key, RegularTreeNode* leaf, int q,
                                               const std::vector<float>& coefficients, const std::vector<float>& coarse,
                                               const NodeEvaluator& ev, int maxDepth) {
    const int L = tree.localDepth(leaf);
    int o[3];
    tree.localOffset(leaf, o);
    const int qb[3] = {q & 1, (q >> 1) & 1, (q >> 2) & 1};
    const int c[3] = {o[0] + qb[0], o[1] + qb[1], o[2] + qb[2]};
    double acc[4] = {0, 0, 0, 0};
    const auto& w = key.get(leaf, false);

    // Same depth: the functions at the corner and its two neighbours per axis.
    double f1[3][3][2];
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 3; ++k) {
            const int f = c[a] - 1 + k;
            f1[a][k][0] = ev.corner(L, f, c[a], 0);
            f1[a][k][1] = ev.corner(L, f, c[a], 1);
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                // Slot 1 of the window is the leaf itself, so the function at c - 1 + k sits at
                // slot qb + k, which stays within 0 to 3.
                const RegularTreeNode* n = w.n[qb[0] + i][qb[1] + j][qb[2] + k];
                if (!FEMTree::isActive(n)) continue;
                addTerm(acc, coefficients[static_cast<size_t>(n->nodeData.nodeIndex)], f1[0][i], f1[1][j], f1[2][k]);
            }

    // Parent depth, with the coefficients of every coarser depth prolonged into it.
    if (L > 0 && leaf->parent) {
        const int ch = leaf->childIndex();
        const int cb[3] = {ch & 1, (ch >> 1) & 1, (ch >> 2) & 1};
        int po[3];
        tree.localOffset(leaf->parent, po);
        const auto& pw = key.get(leaf->parent, false);
        int lo[3], hi[3];
        double f0[3][4][2];
        for (int a = 0; a < 3; ++a) {
            // The corner lies at cb + qb half-steps inside the parent. Sum 0 needs slots 0 to 2,
            // sum 2 needs 1 to 3, and sum 1, midway, takes all four, which is why f0 has four
            // columns.
            lo[a] = qb[a] & cb[a];
            hi[a] = (qb[a] | cb[a]) + 2;
            for (int p = lo[a]; p <= hi[a]; ++p) {
                const int f = po[a] + p - 1;
                f0[a][p - lo[a]][0] = ev.childCorner(L - 1, f, c[a], 0);
                f0[a][p - lo[a]][1] = ev.childCorner(L - 1, f, c[a], 1);
            }
        }
        for (int i = lo[0]; i <= hi[0]; ++i)
            for (int j = lo[1]; j <= hi[1]; ++j)
                for (int k = lo[2]; k <= hi[2]; ++k) {
                    const RegularTreeNode* n = pw.n[i][j][k];
                    if (!FEMTree::isActive(n)) continue;
                    addTerm(acc, coarse[static_cast<size_t>(n->nodeData.nodeIndex)], f0[0][i - lo[0]], f0[1][j - lo[1]],
                            f0[2][k - lo[2]]);
                }
    }

    // Next finer depth: the children of the leaf's neighbours around the corner.
    if (L < maxDepth) {
        const int cc[3] = {2 * c[0], 2 * c[1], 2 * c[2]};
        double f2[3][3][2];
        int slot[3][3], bit[3][3];
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < 3; ++k) {
                const int f = cc[a] - 1 + k;
                f2[a][k][0] = ev.corner(L + 1, f, cc[a], 0);
                f2[a][k][1] = ev.corner(L + 1, f, cc[a], 1);
                // Finds the window slot of the parent and the child bit of each finer function.
                // With offset 5 and the upper corner 6, the functions 11, 12 and 13 have parents
                // 5, 6 and 6, hence slots 1, 2, 2 and bits 1, 0, 1.
                slot[a][k] = floorHalf(f) - o[a] + 1;
                bit[a][k] = f - 2 * floorHalf(f);
            }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    const RegularTreeNode* p = w.n[slot[0][i]][slot[1][j]][slot[2][k]];
                    if (!p || !p->children) continue;
                    const RegularTreeNode* n = p->children + (bit[0][i] | (bit[1][j] << 1) | (bit[2][k] << 2));
                    if (!FEMTree::isActive(n)) continue;
                    addTerm(acc, coefficients[static_cast<size_t>(n->nodeData.nodeIndex)], f2[0][i], f2[1][j], f2[2][k]);
                }
    }
    return {static_cast<float>(acc[0]), static_cast<float>(acc[1]), static_cast<float>(acc[2]), static_cast<float>(acc[3])};
}

// The value part of getCornerValueAndGradient alone. Functions that vanish at the corner are left
// out, so a 2 x 2 x 2 window starting at the node itself is enough.
float getCornerValue(const FEMTree& tree, NeighborKey<0, 1>& key, RegularTreeNode* leaf, int q,
                     const std::vector<float>& coefficients, const std::vector<float>& coarse, const NodeEvaluator& ev,
                     int maxDepth) {
    const int L = tree.localDepth(leaf);
    int o[3];
    tree.localOffset(leaf, o);
    const int qb[3] = {q & 1, (q >> 1) & 1, (q >> 2) & 1};
    const int c[3] = {o[0] + qb[0], o[1] + qb[1], o[2] + qb[2]};
    double acc = 0;
    const auto& w = key.get(leaf, false);
    // Only the function at the corner is nonzero there.
    const RegularTreeNode* self = w.n[qb[0]][qb[1]][qb[2]];
    if (FEMTree::isActive(self))
        acc += coefficients[static_cast<size_t>(self->nodeData.nodeIndex)] *
               (ev.corner(L, c[0], c[0], 0) * ev.corner(L, c[1], c[1], 0) * ev.corner(L, c[2], c[2], 0));
    if (L > 0 && leaf->parent) {
        int po[3];
        tree.localOffset(leaf->parent, po);
        const auto& pw = key.get(leaf->parent, false);
        // The parent-depth functions at the two nearest grid points per axis, in window order.
        double f0[3][2];
        for (int a = 0; a < 3; ++a)
            for (int p = 0; p < 2; ++p) f0[a][p] = ev.childCorner(L - 1, po[a] + p, c[a], 0);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) {
                    const double v = f0[0][i] * f0[1][j] * f0[2][k];
                    // A corner that coincides with a parent grid point gets nothing from the other
                    // point on that axis, so most of the eight products can be zero.
                    if (v == 0.0) continue;
                    const RegularTreeNode* n = pw.n[i][j][k];
                    if (!FEMTree::isActive(n)) continue;
                    acc += coarse[static_cast<size_t>(n->nodeData.nodeIndex)] * v;
                }
    }
    if (L < maxDepth && self && self->children) {
        // The finer function at this corner has offset 2 * c, which is child 0 of the node at
        // offset c.
        const RegularTreeNode* n = self->children;
        if (FEMTree::isActive(n))
            acc += coefficients[static_cast<size_t>(n->nodeData.nodeIndex)] *
                   (ev.corner(L + 1, 2 * c[0], 2 * c[0], 0) * ev.corner(L + 1, 2 * c[1], 2 * c[1], 0) *
                    ev.corner(L + 1, 2 * c[2], 2 * c[2], 0));
    }
    return static_cast<float>(acc);
}

namespace {

// Calls f(fine node, coarse node, its window slot, weight) for every valid fine
// node of depth L and the valid coarse solution functions it refines.
template <typename F>
void forEachRefinement(const FEMTree& tree, int L, F&& f) {
    // Depth 0 has no coarser depth to refine. The callback runs on several threads at once, so it
    // may write only to places that belong to its fine node.
    if (L <= 0) return;
    parallelChunks(tree.depthBegin(L), tree.depthEnd(L), 4096, [&](int b, int end) {
        // Each chunk has its own key because the key stores the windows it last fetched. The
        // windows are requested without creating nodes.
        NeighborKey<0, 1> key(const_cast<FEMTree&>(tree), L + tree.depthOffset(), nullptr, true);
        for (int i = b; i < end; ++i) {
            RegularTreeNode* n = tree.sortedNodes()[static_cast<size_t>(i)];
            if (!FEMTree::isValid(n, kSolutionFlag) || !n->parent) continue;
            Offsets fo;
            tree.localOffset(n, fo.data());
            auto& w = key.get(n->parent, false);
            for (int k = 0; k < 8; ++k) {
                // Only the parent and its upper neighbours can overlap the fine function: offset 5
                // lies between the coarse offsets 2 and 3. Here x is the highest bit of k, unlike
                // in child indices.
                RegularTreeNode* e = w.n[k >> 2][(k >> 1) & 1][k & 1];
                if (!FEMTree::isValid(e, kSolutionFlag)) continue;
                Offsets co;
                tree.localOffset(e, co.data());
                const double u = upSampleWeight3(L, co, fo);
                if (u != 0.0) f(n, e, k, static_cast<float>(u));
            }
        }
    });
}

}  // namespace

// Adds the coefficients of depth L - 1 to those of depth L. Called for L = 1, 2 and so on in
// rising order, it leaves at every depth the sum of all coarser ones, the form the corner
// functions expect in coarse. It writes only the fine node's own slot and reads only the coarser
// depth, so the threads do not collide.
void prolongCoefficients(const FEMTree& tree, int L, std::vector<float>& acc) {
    forEachRefinement(tree, L, [&](RegularTreeNode* fine, RegularTreeNode* coarse, int, float u) {
        acc[static_cast<size_t>(fine->nodeData.nodeIndex)] += u * acc[static_cast<size_t>(coarse->nodeData.nodeIndex)];
    });
}

// The transpose of prolongCoefficients: the same weights carry values from depth L down to L - 1.
// To reach the coarsest depth, call it from the finest L downwards, so that each depth is complete
// before it is passed on.
void restrictToCoarser(const FEMTree& tree, int L, std::vector<float>& values) {
    if (L <= 0) return;
    // The terms are computed in parallel; they scatter into shared coarse
    // slots, so they are added afterwards in fine-node order.
    const int begin = tree.depthBegin(L);
    // Eight slots per fine node, one for each possible coarse partner, with index -1 for those
    // that stay unused. Subtracting begin relies on the nodes of a depth being numbered
    // consecutively.
    std::vector<std::pair<int, float>> terms(static_cast<size_t>(tree.depthEnd(L) - begin) * 8, {-1, 0.f});
    forEachRefinement(tree, L, [&](RegularTreeNode* fine, RegularTreeNode* coarse, int k, float u) {
        terms[static_cast<size_t>(fine->nodeData.nodeIndex - begin) * 8 + static_cast<size_t>(k)] = {
            coarse->nodeData.nodeIndex, u * values[static_cast<size_t>(fine->nodeData.nodeIndex)]};
    });
    // Float sums depend on their order, and this fixed order gives the same result whatever the
    // number of threads.
    for (const auto& [coarse, term] : terms)
        if (coarse >= 0) values[static_cast<size_t>(coarse)] += term;
}

}  // namespace velkora::poisson
