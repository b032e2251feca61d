/*
 * Assembles the linear system depth by depth: constraints from the normal field and the weighted
 * points, and matrix rows from Laplacian integrals plus point terms. Functions of different depths
 * overlap, so finer contributions are carried up by restriction, coarser ones down by
 * prolongation, and the part due to the coarser solution is returned beside the rows. When both
 * points and an accumulated solution are given, updateCoarserPointValues must run for a depth
 * before buildSystemRows. Parallel chunks own their neighbour keys and write to their own nodes'
 * entries or to private sums.
 */
#include "velkora/poisson/fem_system.h"

#include <array>
#include <utility>

#include "parallel_chunks.h"
#include "velkora/core/parallel.h"
#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
namespace {

Offsets offsetsOf(const FEMTree& tree, const RegularTreeNode* n) {
    Offsets o;
    tree.localOffset(n, o.data());
    return o;
}

float dot(const cv::Point3d& v, const cv::Point3f& n) {
    return float(v.x) * n.x + float(v.y) * n.y + float(v.z) * n.z;
}

double pointValue(const FEMTree& tree, const RegularTreeNode* n, const cv::Point3f& p) {
    const int L = tree.localDepth(n);
    int o[3];
    tree.localOffset(n, o);
    return hatValue(L, o[0], p.x) * hatValue(L, o[1], p.y) * hatValue(L, o[2], p.z);
}

}  // namespace

// Offsets 2 to 2^L - 2 on each axis keep the overlaps with neighbours clear of boundary images, so
// one stencil serves all these nodes. At depth 2 only offset 2 passes and at depths 0 and 1
// nothing does, so callers fall back to direct integration there.
bool isInteriorNode(const FEMTree& tree, const RegularTreeNode* n) {
    const int L = tree.localDepth(n);
    if (L < 0) return false;
    int o[3];
    tree.localOffset(n, o);
    for (int d = 0; d < 3; ++d)
        if (o[d] < 2 || o[d] > (1 << L) - 2) return false;
    return true;
}

namespace {

// A parent whose whole 5-wide window and children are clear of the boundary:
// the integrals between its window and its children depend only on the
// relative positions.
bool isInteriorParent(const FEMTree& tree, const RegularTreeNode* p) {
    // The first parent depth with room is 3, where offsets 3 and 4 pass.
    const int L = tree.localDepth(p);
    if (L < 0) return false;
    int o[3];
    tree.localOffset(p, o);
    for (int d = 0; d < 3; ++d)
        if (o[d] < 3 || o[d] > (1 << L) - 4) return false;
    return true;
}

// Window offsets -A..B: 4 wide, the overlaps of a degree-1 and a degree-2 function.
constexpr int kW = 4;
using Window4 = std::array<cv::Point3d, kW * kW * kW>;

// stencil[child][window position] for a parent at the centre of depth L - 1,
// the window (offsets -A..) taken around the parent.
template <int A, typename F>
std::vector<Window4> childStencils(int L, F&& integral) {
    std::vector<Window4> s(8);
    // Any interior parent would do, as only relative positions count; for L = 4 the parent is at 4
    // and its children at 8 and 9. The two numberings run opposite ways: axis 0 is bit 0 of the
    // child index but the slowest index of the window.
    const int c = (1 << (L - 1)) / 2;
    for (int ch = 0; ch < 8; ++ch) {
        const Offsets child = {2 * c + (ch & 1), 2 * c + ((ch >> 1) & 1), 2 * c + ((ch >> 2) & 1)};
        for (int i = 0; i < kW * kW * kW; ++i) {
            const Offsets e = {c + i / 16 - A, c + (i / 4) % 4 - A, c + i % 4 - A};
            s[static_cast<size_t>(ch)][static_cast<size_t>(i)] = integral(e, child);
        }
    }
    return s;
}

using DivergenceStencil = Window4;
// Solution function at o against normal functions o - 2 .. o + 1.
using SameDepthKey = NeighborKey<2, 1>;

// Same-depth pairing of an interior solution function with its 4 x 4 x 4
// overlapping normal functions.
DivergenceStencil sameDepthDivergenceStencil(const DivergenceIntegrator& div) {
    DivergenceStencil stencil;
    const int c = (1 << div.depth()) / 2;
    for (int i = 0; i < kW * kW * kW; ++i)
        stencil[static_cast<size_t>(i)] = div.integrateSameDepth({c, c, c}, {c + i / 16 - 2, c + (i / 4) % 4 - 2, c + i % 4 - 2});
    return stencil;
}

float sameDepthTerm(FEMTree& tree, const NormalField& field, SameDepthKey& key, const DivergenceIntegrator& div,
                    const DivergenceStencil& stencil, RegularTreeNode* n) {
    auto& w = key.get(n, false);
    // The stencil lists window positions in the same order as the key's window, so i addresses
    // both; nodes near the boundary integrate each pair instead.
    const bool interior = isInteriorNode(tree, n);
    const Offsets so = offsetsOf(tree, n);
    float sum = 0.f;
    for (int i = 0; i < kW * kW * kW; ++i) {
        const RegularTreeNode* e = (&w.n[0][0][0])[i];
        if (!FEMTree::isValid(e, kNormalFlag)) continue;
        const cv::Point3f* v = field.find(e);
        if (!v) continue;
        const cv::Point3d g = interior ? stencil[static_cast<size_t>(i)] : div.integrateSameDepth(so, offsetsOf(tree, e));
        sum += dot(g, *v);
    }
    return sum;
}

}  // namespace

// The result spans the whole tree, but only valid solution nodes of depth L are filled; the other
// entries stay 0.
std::vector<float> sameDepthNormalConstraints(FEMTree& tree, const NormalField& field, int L) {
    tree.setValidFEMFlags();
    tree.setValidNormalFlags();
    DivergenceIntegrator div;
    div.setDepth(L);
    const auto stencil = sameDepthDivergenceStencil(div);
    SameDepthKey key(tree, tree.levels(), nullptr, true);
    std::vector<float> out(static_cast<size_t>(tree.sortedCount()), 0.f);
    for (int idx = tree.depthBegin(L); idx < tree.depthEnd(L); ++idx) {
        RegularTreeNode* n = tree.sortedNodes()[static_cast<size_t>(idx)];
        if (FEMTree::isValid(n, kSolutionFlag)) out[static_cast<size_t>(idx)] = sameDepthTerm(tree, field, key, div, stencil, n);
    }
    return out;
}

// Computes one node's same-depth constraint in double precision and without a stencil. Its window
// is 5 wide instead of 4; the extra layer at o + 2 starts at cell o + 1 and misses the solution
// function on cells o - 1 and o, so it adds nothing. The validity flags must have been set
// beforehand, as they are not set here.
double directNormalConstraint(FEMTree& tree, const NormalField& field, const RegularTreeNode* node) {
    DivergenceIntegrator div;
    div.setDepth(tree.localDepth(node));
    NeighborKey<2, 2> key(tree, tree.levels(), nullptr, true);
    auto& w = key.get(const_cast<RegularTreeNode*>(node), false);
    double sum = 0.0;
    const Offsets so = offsetsOf(tree, node);
    for (int i = 0; i < 125; ++i) {
        const RegularTreeNode* e = (&w.n[0][0][0])[i];
        if (!FEMTree::isValid(e, kNormalFlag)) continue;
        const cv::Point3f* v = field.find(e);
        if (!v) continue;
        const cv::Point3d g = div.integrateSameDepth(so, offsetsOf(tree, e));
        sum += g.x * v->x + g.y * v->y + g.z * v->z;
    }
    return sum;
}

// Adds to constraints the pairing of each solution function with the normal functions of depths up
// to D, in two passes. The first runs from fine to coarse and covers normals at the same or a
// finer depth, using finerSums; the second runs from coarse to fine and covers normals at coarser
// depths. Existing values in constraints are kept and added to.
void addNormalFieldConstraints(FEMTree& tree, const NormalField& field, std::vector<float>& constraints, int maxDepth) {
    tree.setValidFEMFlags();
    tree.setValidNormalFlags();
    const int D = std::min(tree.maxDepth(), maxDepth);
    const size_t N = static_cast<size_t>(tree.sortedCount());
    std::vector<float> finerSums(N, 0.f);
    DivergenceIntegrator div;
    SameDepthKey key(tree, D + tree.depthOffset(), nullptr, true);
    bool hasCoarser = false;
    const auto& sorted = tree.sortedNodes();
    for (int d = D; d >= 0; --d) {
        div.setDepth(d);
        const auto stencil = sameDepthDivergenceStencil(div);
        std::vector<Window4> up;
        if (d > 0) {
            if (d >= 3)
                up = childStencils<1>(d, [&](const Offsets& e, const Offsets& n) { return div.integrateCoarseFine(e, n); });
        }
        parallelChunks(tree.depthBegin(d), tree.depthEnd(d), 4096, [&](int b, int e) {
            SameDepthKey localKey(tree, D + tree.depthOffset(), nullptr, true);
            for (int idx = b; idx < e; ++idx) {
                RegularTreeNode* n = sorted[static_cast<size_t>(idx)];
                // By now finerSums at depth d is complete: the previous turn of the loop put in
                // the normals of depth d + 1 and the restricted sums of those below. Running the
                // depths in another order would read it too early.
                if (d < D) constraints[static_cast<size_t>(idx)] += finerSums[static_cast<size_t>(idx)];
                if (FEMTree::isValid(n, kSolutionFlag))
                    constraints[static_cast<size_t>(idx)] += sameDepthTerm(tree, field, localKey, div, stencil, n);
            }
        });
        // This depth's normal functions pull on the solution functions one
        // depth up; a fixed number of chunks with their own sums keeps the
        // result independent of the thread count.
        constexpr int kChunks = 16;
        const int pb = d > 0 ? tree.depthBegin(d - 1) : 0, pe = d > 0 ? tree.depthEnd(d - 1) : 0;
        std::vector<std::vector<float>> sums(kChunks);
        // Bytes rather than vector<bool>, whose packed bits could not be written from several
        // chunks at once.
        std::vector<uint8_t> sawCoarser(kChunks, 0);
        const int db = tree.depthBegin(d), de = tree.depthEnd(d);
        // Rounded up so that 16 chunks cover the depth: 100 nodes give a step of 7, fourteen full
        // chunks, one of 2 nodes and one empty.
        const int step = std::max(1, (de - db + kChunks - 1) / kChunks);
        velkora::parallelFor(cv::Range(0, kChunks), [&](const cv::Range& r) {
            for (int c = r.start; c < r.end; ++c) {
                NeighborKey<1, 2> localUp(tree, D + tree.depthOffset(), nullptr, true);
                std::vector<float>& accum = sums[static_cast<size_t>(c)];
                for (int idx = db + c * step; idx < std::min(de, db + (c + 1) * step); ++idx) {
                    RegularTreeNode* n = sorted[static_cast<size_t>(idx)];
                    if (!FEMTree::isValid(n, kNormalFlag)) continue;
                    const cv::Point3f* v = field.find(n);
                    if (!v) continue;
                    // Records that a normal exists above depth D, which makes the second pass
                    // necessary. It is set before the zero test, so a zero vector also counts.
                    if (d < D) sawCoarser[static_cast<size_t>(c)] = 1;
                    const bool nonZero = !(v->x == 0.f && v->y == 0.f && v->z == 0.f);
                    if (!nonZero || d < 1) continue;
                    // Sized for the coarser depth only, hence indexed by nodeIndex - pb, and left
                    // empty by chunks that contribute nothing.
                    if (accum.empty()) accum.assign(static_cast<size_t>(pe - pb), 0.f);
                    auto& pw = localUp.get(n->parent, false);
                    const Offsets no = offsetsOf(tree, n);
                    const bool interior = !up.empty() && isInteriorParent(tree, n->parent);
                    const auto* st = interior ? &up[static_cast<size_t>(n->childIndex())] : nullptr;
                    for (int i = 0; i < kW * kW * kW; ++i) {
                        const RegularTreeNode* e = (&pw.n[0][0][0])[i];
                        if (!FEMTree::isValid(e, kSolutionFlag)) continue;
                        const cv::Point3d g = st ? (*st)[static_cast<size_t>(i)] : div.integrateCoarseFine(offsetsOf(tree, e), no);
                        if (g.x == 0 && g.y == 0 && g.z == 0) continue;
                        accum[static_cast<size_t>(e->nodeData.nodeIndex - pb)] += dot(g, *v);
                    }
                }
            }
        }, kChunks);
        // Adding the chunks in index order fixes the order of the float additions.
        for (int c = 0; c < kChunks; ++c) {
            hasCoarser = hasCoarser || sawCoarser[static_cast<size_t>(c)];
            const auto& accum = sums[static_cast<size_t>(c)];
            for (size_t i = 0; i < accum.size(); ++i) finerSums[static_cast<size_t>(pb) + i] += accum[i];
        }
        // A coarse function is a weighted sum of finer ones, so the pairings of depth d with still
        // finer normals carry over to d - 1. With D = 3, depth 1 gets the normals of depth 2
        // directly and those of depth 3 through this step. At d = D there is nothing finer to pass
        // on.
        if (d > 0 && d < D) restrictToCoarser(tree, d, finerSums);
    }
    if (!hasCoarser) return;

    // Coarse normal functions pulling on finer solution functions: the
    // coefficients are carried down with the solution basis's weights.
    std::vector<cv::Point3f> coarse(N, cv::Point3f(0, 0, 0));
    // With D = 0 there is no coarser depth, and depthEnd(D - 1) would ask for depth -1.
    if (D > 0)
        parallelChunks(tree.depthBegin(0), tree.depthEnd(D - 1), 4096, [&](int b, int end) {
            for (int idx = b; idx < end; ++idx) {
                const RegularTreeNode* n = sorted[static_cast<size_t>(idx)];
                if (!FEMTree::isValid(n, kNormalFlag)) continue;
                if (const cv::Point3f* v = field.find(n)) coarse[static_cast<size_t>(idx)] += *v;
            }
        });
    // After step j, the entries of depth j stand for the normals of depths 0 to j together. The
    // depths must go in ascending order, since j reads finished values of j - 1; within a depth
    // nodes are independent. Depth D is left out because the loop below reads only depth o - 1.
    for (int j = 1; j <= D - 1; ++j)
        parallelChunks(tree.depthBegin(j), tree.depthEnd(j), 4096, [&](int b, int end) {
        NeighborKey<0, 1> localKey(tree, D + tree.depthOffset(), nullptr, true);
        for (int idx = b; idx < end; ++idx) {
            RegularTreeNode* n = sorted[static_cast<size_t>(idx)];
            if (!FEMTree::isValid(n, kSolutionFlag)) continue;
            auto& w = localKey.get(n->parent, false);
            const Offsets fo = offsetsOf(tree, n);
            for (int k = 0; k < 8; ++k) {
                const RegularTreeNode* e = (&w.n[0][0][0])[k];
                if (!FEMTree::isValid(e, kSolutionFlag)) continue;
                const float u = static_cast<float>(upSampleWeight3(j, offsetsOf(tree, e), fo));
                coarse[static_cast<size_t>(idx)] += coarse[static_cast<size_t>(e->nodeData.nodeIndex)] * u;
            }
        }
        });
    for (int o = 1; o <= D; ++o) {
        div.setDepth(o);
        std::vector<Window4> down;
        if (o >= 3)
            down = childStencils<2>(o, [&](const Offsets& e, const Offsets& n) { return div.integrateFineCoarse(n, e); });
        parallelChunks(tree.depthBegin(o), tree.depthEnd(o), 4096, [&](int b, int end) {
        SameDepthKey localKey(tree, D + tree.depthOffset(), nullptr, true);
        for (int idx = b; idx < end; ++idx) {
            RegularTreeNode* n = sorted[static_cast<size_t>(idx)];
            if (!FEMTree::isValid(n, kSolutionFlag)) continue;
            // A child solution function reaches the parent's cell and the one before it, so the
            // coarser normal functions that overlap it lie at offsets -2 to 1 around the parent.
            auto& pw = localKey.get(n->parent, false);
            const Offsets so = offsetsOf(tree, n);
            const bool interior = !down.empty() && isInteriorParent(tree, n->parent);
            const auto* st = interior ? &down[static_cast<size_t>(n->childIndex())] : nullptr;
            float sum = 0.f;
            for (int i = 0; i < kW * kW * kW; ++i) {
                const RegularTreeNode* e = (&pw.n[0][0][0])[i];
                if (!FEMTree::isValid(e, kNormalFlag)) continue;
                const cv::Point3f& cv3 = coarse[static_cast<size_t>(e->nodeData.nodeIndex)];
                if (cv3.x == 0.f && cv3.y == 0.f && cv3.z == 0.f) continue;
                const cv::Point3d g = st ? (*st)[static_cast<size_t>(i)] : div.integrateFineCoarse(so, offsetsOf(tree, e));
                sum += dot(g, cv3);
            }
            constraints[static_cast<size_t>(idx)] += sum;
        }
        });
    }
}

void addPointInterpolationConstraints(FEMTree& tree, std::vector<float>& constraints, int maxDepth,
                                      const ApproximatePointInterpolationInfo& info) {
    tree.setValidFEMFlags();
    const int D = std::min(tree.maxDepth(), maxDepth);
    // Each function gathers from the (up to 8) dual points whose cells it
    // touches, added in their sorted order so the sums do not depend on threads.
    for (int d = 0; d <= D; ++d)
        parallelChunks(tree.depthBegin(d), tree.depthEnd(d), 4096, [&](int b, int end) {
            NeighborKey<1, 0> key(tree, D + tree.depthOffset(), nullptr, true);
            for (int idx = b; idx < end; ++idx) {
                RegularTreeNode* e = tree.sortedNodes()[static_cast<size_t>(idx)];
                if (!FEMTree::isValid(e, kSolutionFlag)) continue;
                // The function at offset o covers cells o - 1 and o on each axis, which is the 2 x
                // 2 x 2 window of this key and bounds the number of terms at 8.
                auto& w = key.get(e, false);
                std::array<std::pair<int, float>, 8> terms;
                int count = 0;
                for (int k = 0; k < 8; ++k) {
                    const RegularTreeNode* n = (&w.n[0][0][0])[k];
                    if (!FEMTree::isActive(n) || !(n->nodeData.flags & kSpaceFlag)) continue;
                    const int dp = info.dualPointIndex(n);
                    if (dp < 0) continue;
                    const DualPointInfo& p = info.dualPoint(dp);
                    terms[size_t(count++)] = {n->nodeData.nodeIndex,
                                              static_cast<float>(pointValue(tree, e, p.meanPosition)) * p.weightedTarget};
                }
                // Insertion sort by node index, enough for at most 8 terms.
                for (int t = 1; t < count; ++t)
                    for (int u = t; u > 0 && terms[size_t(u - 1)].first > terms[size_t(u)].first; --u)
                        std::swap(terms[size_t(u - 1)], terms[size_t(u)]);
                for (int t = 0; t < count; ++t) constraints[static_cast<size_t>(idx)] += terms[size_t(t)].second;
            }
        });
}

// Integrals of the function at the centre of the depth with its 27 neighbours, in window order;
// entry 13 is the function with itself and supplies the diagonal.
CCStencil computeSameDepthStencil(const SystemIntegrator& system) {
    CCStencil s;
    const int c = (1 << system.depth()) / 2;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                s[static_cast<size_t>(9 * i + 3 * j + k)] = system.integrateSameDepth({c, c, c}, {c + i - 1, c + j - 1, c + k - 1});
    return s;
}

namespace {

// Builds matrix rows one node at a time. Each chunk needs its own instance, because the neighbour
// key changes with every lookup. Without accumulated there is no coarser term, and without info no
// point terms.
struct RowBuilder {
    FEMTree& tree;
    const SystemIntegrator& system;
    const CCStencil& stencil;
    const std::vector<float>* accumulated;
    const ApproximatePointInterpolationInfo* info;
    NeighborKey<1, 1> key;

    // Coarse-fine Laplacian for children of interior parents: [child][parent window position].
    std::vector<std::array<float, 27>> childStencil;

    RowBuilder(FEMTree& t, const SystemIntegrator& s, const CCStencil& st, const std::vector<float>* a,
               const ApproximatePointInterpolationInfo* i)
        : tree(t), system(s), stencil(st), accumulated(a), info(i), key(t, t.levels(), nullptr, true) {
        const int L = s.depth();
        // interiorParent needs a parent of depth 2 or more, so below L = 3 this stencil would go
        // unused. At L = 3 the model parent is at 2 and its children at 4 and 5.
        if (!a || L < 3) return;
        childStencil.resize(8);
        const int c = (1 << (L - 1)) / 2;
        for (int ch = 0; ch < 8; ++ch)
            for (int q = 0; q < 27; ++q)
                childStencil[static_cast<size_t>(ch)][static_cast<size_t>(q)] = static_cast<float>(system.integrateCoarseFine(
                    {c + q / 9 - 1, c + (q / 3) % 3 - 1, c + q % 3 - 1},
                    {2 * c + (ch & 1), 2 * c + ((ch >> 1) & 1), 2 * c + ((ch >> 2) & 1)}));
    }

    bool interiorParent(const RegularTreeNode* p) const {
        const int L = tree.localDepth(p);
        if (L < 2) return false;
        int o[3];
        tree.localOffset(p, o);
        for (int d = 0; d < 3; ++d)
            if (o[d] < 2 || o[d] > (1 << L) - 2) return false;
        return true;
    }

    // Screening entries of row X from the dual points of the 8 cells around it.
    void addScreening(RegularTreeNode* const* w, const RegularTreeNode* X, float screening[27]) {
        // For the dual point of each cell touching X, the value of X there, weighted through
        // systemValue, is multiplied by the values of the 8 functions at that cell's corners. For
        // c = 5 the cell is w[10]; its corner y = 2 is q = 9 + 3 + 1 = 13, which is X itself.
        for (int c = 0; c < 8; ++c) {
            const int ci = (c >> 2) & 1, cj = (c >> 1) & 1, ck = c & 1;
            const RegularTreeNode* C = w[9 * ci + 3 * cj + ck];
            if (!FEMTree::isActive(C) || !(C->nodeData.flags & kSpaceFlag)) continue;
            const int dp = info->dualPointIndex(C);
            if (dp < 0) continue;
            const DualPointInfo& p = info->dualPoint(dp);
            const float u = static_cast<float>(pointValue(tree, X, p.meanPosition));
            const float product = p.weight * info->systemValue(u);
            for (int y = 0; y < 8; ++y) {
                const int q = 9 * (ci + ((y >> 2) & 1)) + 3 * (cj + ((y >> 1) & 1)) + (ck + (y & 1));
                const RegularTreeNode* Y = w[q];
                if (!FEMTree::isValid(Y, kSolutionFlag)) continue;
                screening[q] += static_cast<float>(pointValue(tree, Y, p.meanPosition)) * product;
            }
        }
    }

    // Applies the operator of row X to the coarser solution, read from the accumulated
    // coefficients of depth L - 1 alone; these must therefore already include the depths above. It
    // is 0 at depth 0 or without accumulated.
    float coarserTerm(RegularTreeNode* X, RegularTreeNode* const* w) {
        const int L = tree.localDepth(X);
        if (L < 1 || !accumulated) return 0.f;
        float term = 0.f;
        // w points into this key's window for X and is read again below, so fetching the parent's
        // window must leave that of X intact.
        auto& pw = key.get(X->parent, false);
        const Offsets xo = offsetsOf(tree, X);
        const float* st = !childStencil.empty() && interiorParent(X->parent)
                              ? childStencil[static_cast<size_t>(X->childIndex())].data()
                              : nullptr;
        for (int q = 0; q < 27; ++q) {
            const RegularTreeNode* Y = (&pw.n[0][0][0])[q];
            if (!FEMTree::isValid(Y, kSolutionFlag)) continue;
            const float v = st ? st[q] : static_cast<float>(system.integrateCoarseFine(offsetsOf(tree, Y), xo));
            if (v != 0.f) term += v * (*accumulated)[static_cast<size_t>(Y->nodeData.nodeIndex)];
        }
        // coarserValues already contain the weight and systemValue, so only the value of X is
        // missing; they must have been updated for this depth.
        if (info) {
            for (int c = 0; c < 8; ++c) {
                const RegularTreeNode* C = w[9 * ((c >> 2) & 1) + 3 * ((c >> 1) & 1) + (c & 1)];
                if (!FEMTree::isActive(C) || !(C->nodeData.flags & kSpaceFlag)) continue;
                const int dp = info->dualPointIndex(C);
                if (dp < 0) continue;
                term += static_cast<float>(pointValue(tree, X, info->dualPoint(dp).meanPosition)) *
                        info->coarserValues()[static_cast<size_t>(dp)];
            }
        }
        return term;
    }

    // Fills row r of m for valid node X; returns the coarser term.
    float build(RegularTreeNode* X, int begin, SparseMatrix& m, size_t r, float& diagonal) {
        auto& win = key.get(X, false);
        RegularTreeNode* const* w = &win.n[0][0][0];
        size_t count = 0;
        // The count includes X itself, so X must be a valid solution node: slot 0 is written
        // regardless, and the loop below fills exactly the remaining count - 1 slots.
        for (int q = 0; q < 27; ++q) count += FEMTree::isValid(w[q], kSolutionFlag) ? 1 : 0;
        m.setRowSize(r, count);
        float screening[27] = {0};
        if (info) addScreening(w, X, screening);
        const bool interior = isInteriorNode(tree, X);
        const Offsets xo = offsetsOf(tree, X);
        MatrixEntry* row = m.row(r);
        const double self = interior ? stencil[13] : system.integrateSameDepth(xo, xo);
        // The diagonal comes first, out of column order. Columns are relative to begin; if begin
        // lies past the start of the depth, neighbours before it get negative columns, which
        // SparseMatrix rejects in transpose and product.
        row[0] = MatrixEntry{X->nodeData.nodeIndex - begin, static_cast<float>(self) + screening[13]};
        size_t k = 1;
        for (int q = 0; q < 27; ++q) {
            if (q == 13 || !FEMTree::isValid(w[q], kSolutionFlag)) continue;
            const double v = interior ? stencil[static_cast<size_t>(q)] : system.integrateSameDepth(xo, offsetsOf(tree, w[q]));
            row[k++] = MatrixEntry{w[q]->nodeData.nodeIndex - begin, static_cast<float>(v) + screening[q]};
        }
        diagonal = row[0].value;
        return coarserTerm(X, w);
    }
};

}  // namespace

// Fills the rows for sorted indices begin to end - 1, all of one depth, the one system and stencil
// were set to. The FEM flags must be set beforehand. Nodes without a valid solution function are
// skipped and keep a reciprocal diagonal and coarser term of 0.
void buildSystemRows(FEMTree& tree, const SystemIntegrator& system, const CCStencil& stencil, int begin, int end,
                     const std::vector<float>* accumulated, const ApproximatePointInterpolationInfo* info,
                     SystemRows& rows) {
    const size_t n = static_cast<size_t>(end - begin);
    rows.matrix.resize(n);
    rows.reciprocalDiagonal.assign(n, 0.f);
    rows.coarserTerm.assign(n, 0.f);
    parallelChunks(begin, end, 1024, [&](int b, int e) {
        RowBuilder builder(tree, system, stencil, accumulated, info);
        for (int idx = b; idx < e; ++idx) {
            RegularTreeNode* X = tree.sortedNodes()[static_cast<size_t>(idx)];
            if (!FEMTree::isValid(X, kSolutionFlag)) continue;
            const size_t r = static_cast<size_t>(idx - begin);
            float diagonal = 0.f;
            rows.coarserTerm[r] = builder.build(X, begin, rows.matrix, r, diagonal);
            rows.reciprocalDiagonal[r] = 1.f / diagonal;
        }
    });
}

SparseMatrix getSystemMatrix(FEMTree& tree, int L, const ApproximatePointInterpolationInfo* info) {
    tree.setValidFEMFlags();
    if (L < 0 || L > tree.maxDepth())
        raisePoissonErrorf("[ERROR] System depth out of bounds: %d <= %d <= %d\n", 0, L, tree.maxDepth());
    SystemIntegrator system;
    system.setDepth(L);
    const CCStencil stencil = computeSameDepthStencil(system);
    SystemRows rows;
    // Without an accumulated solution the rows hold this depth's matrix alone.
    buildSystemRows(tree, system, stencil, tree.depthBegin(L), tree.depthEnd(L), nullptr, info, rows);
    // The move is needed because a member of a local object is not moved implicitly on return.
    return std::move(rows.matrix);
}

// Evaluates the coarser solution at the dual points of depth L and stores it weighted, in the same
// form addScreening uses for a single function. The accumulated coefficients of depth L - 1 must
// be final before the call. Depth 0 has nothing coarser, so its stored values are left as they
// are.
void updateCoarserPointValues(FEMTree& tree, int L, const std::vector<float>& accumulated,
                              ApproximatePointInterpolationInfo& info) {
    if (L < 1) return;
    parallelChunks(tree.depthBegin(L), tree.depthEnd(L), 4096, [&](int b, int e) {
    // The evaluator caches corner nodes between lookups, so chunks cannot share one.
    SolutionEvaluator eval(tree, accumulated);
    for (int idx = b; idx < e; ++idx) {
        const RegularTreeNode* n = tree.sortedNodes()[static_cast<size_t>(idx)];
        if (!FEMTree::isActive(n) || !(n->nodeData.flags & kSpaceFlag)) continue;
        const int dp = info.dualPointIndex(n);
        if (dp < 0) continue;
        const DualPointInfo& p = info.dualPoint(dp);
        const double v = eval.valueAtDepth(L - 1, cv::Point3d(p.meanPosition.x, p.meanPosition.y, p.meanPosition.z),
                                           accumulated.data());
        info.coarserValues()[static_cast<size_t>(dp)] = p.weight * info.systemValue(static_cast<float>(v));
    }
    });
}

}  // namespace velkora::poisson
