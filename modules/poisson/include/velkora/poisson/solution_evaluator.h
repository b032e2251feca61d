#pragma once
// Evaluation of the implicit function: the sum over all depths of the
// coefficients of the degree-1 functions around a point.

#include <array>
#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/node_data.h"

namespace velkora::poisson {

// The 8 nodes at the corners of a cell of one depth (offsets 0..1 from the
// cell), derived from the corners of the parent cell, so it works for cells
// that have no node of their own. Cached per depth; one per thread.
class CornerLookup {
public:
    explicit CornerLookup(const FEMTree& tree);
    // Raw depth and raw cell offsets; entries are null where no node exists.
    const std::array<RegularTreeNode*, 8>& corners(int rawDepth, int rx, int ry, int rz);

private:
    struct Level {
        int key[3] = {-1, -1, -1};
        std::array<RegularTreeNode*, 8> n{};
    };
    const FEMTree& tree_;
    std::vector<Level> levels_;
};

class SolutionEvaluator {
public:
    // `solution` is indexed by sorted node index; depths 0..maxDepth.
    SolutionEvaluator(const FEMTree& tree, const std::vector<float>& solution);
    // Value at p in the unit cube (clamped into it).
    double value(const cv::Point3d& p);
    // Gradient at p (one-sided at grid planes, from the cell that holds p).
    cv::Point3d gradient(const cv::Point3d& p);
    // Value of the depth-L functions alone, with `coefficients`.
    double valueAtDepth(int L, const cv::Point3d& p, const float* coefficients);

private:
    const FEMTree& tree_;
    const std::vector<float>& solution_;
    CornerLookup lookup_;
};

// Values and slopes of the degree-1 functions at cell corners: of a depth's
// functions at that depth's corners and at the next finer depth's corners.
// A slope at a corner is the mean of the slopes in the two cells meeting there
// (a cell outside [0, 1] counts 0, so it is halved on the boundary).
class NodeEvaluator {
public:
    void set(int maxDepth);
    // Derivative d (0 or 1) of function f of depth L at corner c of depth L.
    double corner(int L, int f, int c, int d) const {
        const Depth& t = depths_[static_cast<size_t>(L)];
        const int j = c - f;
        if (c < 0 || c > t.res || f < 0 || f > t.res || j < -1 || j > 1) return 0.0;
        return t.corner[d][t.classOf(f)][j + 1];
    }
    // The same for function f of depth L at corner c of depth L + 1.
    double childCorner(int L, int f, int c, int d) const {
        const Depth& t = depths_[static_cast<size_t>(L)];
        const int j = c - 2 * f;
        if (c < 0 || c > 2 * t.res || f < 0 || f > t.res || j < -2 || j > 2) return 0.0;
        return t.child[d][t.classOf(f)][j + 2];
    }

private:
    struct Depth {
        int res = 1;
        double corner[2][3][3] = {};
        double child[2][3][5] = {};
        int classOf(int f) const { return f == 0 ? 0 : f == res ? 2 : 1; }
    };
    std::vector<Depth> depths_;
};

// Value and gradient (x, y, z) of the implicit function at cube corner q of a
// leaf: the leaf depth's coefficients, the coarse coefficients of the parent's
// depth (standing for all coarser depths) and the next finer depth's
// coefficients through the children of the leaf's neighbours. `key` gives the
// 4 x 4 x 4 windows (offsets -1 .. 2) of the leaf and its ancestors.
std::array<float, 4> getCornerValueAndGradient(const FEMTree& tree, NeighborKey<1, 2>& key, RegularTreeNode* leaf, int q,
                                               const std::vector<float>& coefficients, const std::vector<float>& coarse,
                                               const NodeEvaluator& evaluator, int maxDepth);

// The value alone, through the 2 x 2 x 2 windows (offsets 0 .. 1): the same
// number as the first of getCornerValueAndGradient, whose other terms add
// nothing to the value.
float getCornerValue(const FEMTree& tree, NeighborKey<0, 1>& key, RegularTreeNode* leaf, int q,
                     const std::vector<float>& coefficients, const std::vector<float>& coarse, const NodeEvaluator& evaluator,
                     int maxDepth);

// acc[depth L] += prolongation of acc[depth L - 1] (valid nodes only).
void prolongCoefficients(const FEMTree& tree, int L, std::vector<float>& acc);
// values[depth L - 1] += restriction of values[depth L].
void restrictToCoarser(const FEMTree& tree, int L, std::vector<float>& values);

}  // namespace velkora::poisson
