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

// acc[depth L] += prolongation of acc[depth L - 1] (valid nodes only).
void prolongCoefficients(const FEMTree& tree, int L, std::vector<float>& acc);
// values[depth L - 1] += restriction of values[depth L].
void restrictToCoarser(const FEMTree& tree, int L, std::vector<float>& values);

}  // namespace velkora::poisson
