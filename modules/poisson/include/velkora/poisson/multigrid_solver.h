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

// Conjugate gradients on a symmetric matrix; returns the iterations done.
int solveConjugateGradient(const SparseMatrix& m, const std::vector<float>& b, int maxIterations,
                           std::vector<float>& x, double accuracy);

// Depth of the shallowest leaf inside the unit cube.
int completeDepth(const FEMTree& tree);

}  // namespace velkora::poisson
