#pragma once
// Coarse-to-fine solve of the screened Poisson system: conjugate gradients at
// the base depth, then block Gauss-Seidel on each finer depth against the
// constraints minus what the coarser depths already give.

#include <vector>

#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/point_interpolation.h"
#include "velkora/poisson/sparse_matrix.h"

namespace velkora::poisson {

struct MultigridSettings {
    int iters = 8;            // Gauss-Seidel sweeps per depth
    double cgAccuracy = 0.001;
    int baseDepth = 0;
    int baseVCycles = 1;
    int blockSlices = 1;      // z slices per Gauss-Seidel block
};

// Returns one coefficient per sorted node; nodes without a solution function stay 0.
std::vector<float> solvePoissonSystem(FEMTree& tree, const std::vector<float>& constraints, int depth,
                                      const MultigridSettings& settings, ApproximatePointInterpolationInfo* info);

// Conjugate gradients on a symmetric matrix from the start x, in single
// precision. Stops when the squared residual falls to accuracy^2 times its
// start, after maxIterations or when a direction gives no descent; returns the
// iterations done (0, x untouched, when the start's squared residual is
// already at most accuracy^2).
int solveConjugateGradient(const SparseMatrix& m, const std::vector<float>& b, int maxIterations,
                           std::vector<float>& x, double accuracy);

// Solves the depth's slots of `solution` against those of `constraints` by
// conjugate gradients on the whole depth's matrix, vCycles times with at most
// one iteration per non-empty row each; returns the iterations done.
int solveBaseDepth(FEMTree& tree, int depth, std::vector<float>& solution, const std::vector<float>& constraints,
                   int vCycles, double accuracy, const ApproximatePointInterpolationInfo* info);

// `sweeps` block Gauss-Seidel sweeps over the valid nodes of one depth above
// the base, blocks of `blockSlices` z slices walked from the last to the
// first, against the constraints minus what `accumulated` (the coarser
// solution in depth - 1 functions) gives; returns the sweeps done.
int relaxDepthGaussSeidel(FEMTree& tree, int depth, std::vector<float>& solution,
                          const std::vector<float>& accumulated, const std::vector<float>& constraints, int sweeps,
                          int blockSlices, const ApproximatePointInterpolationInfo* info);

// Depth of the shallowest leaf inside the unit cube.
int completeDepth(const FEMTree& tree);

}  // namespace velkora::poisson
