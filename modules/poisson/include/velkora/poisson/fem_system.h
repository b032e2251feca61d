#pragma once
// The screened Poisson system on the finalised tree: right-hand sides from
// the normal field and the dual points, and the rows of one depth.

#include <array>
#include <vector>

#include "velkora/poisson/fem_integrator.h"
#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/node_data.h"
#include "velkora/poisson/point_interpolation.h"
#include "velkora/poisson/samples.h"
#include "velkora/poisson/sparse_matrix.h"

namespace velkora::poisson {

// constraints[i] += integral of grad(B_i) . V over the normal field V, for the
// solution functions of depths 0..maxDepth.
void addNormalFieldConstraints(FEMTree& tree, const NormalField& field, std::vector<float>& constraints, int maxDepth);

// The same-depth part of the constraints of depth L (stencils for interior
// nodes), and the same for one node computed pair by pair.
std::vector<float> sameDepthNormalConstraints(FEMTree& tree, const NormalField& field, int L);
double directNormalConstraint(FEMTree& tree, const NormalField& field, const RegularTreeNode* node);

// constraints[i] += sum over the dual points of the node's depth of
// B_i(p) x weightedTarget(p).
void addPointInterpolationConstraints(FEMTree& tree, std::vector<float>& constraints, int maxDepth,
                                      const ApproximatePointInterpolationInfo& info);

// Same-depth Laplacian between an interior node and its 27 neighbours.
using CCStencil = std::array<double, 27>;
CCStencil computeSameDepthStencil(const SystemIntegrator& system);
// Interior: local depth >= 0 and every local offset in [2, 2^L - 2].
bool isInteriorNode(const FEMTree& tree, const RegularTreeNode* node);

// Rows of the valid nodes with indices [begin, end) of the system's depth: the
// diagonal first, then the valid neighbours in window order; columns relative
// to `begin`. With `accumulated` (the coarser solution in the next coarser
// depth's functions), coarserTerm gets what the coarser depths already give
// each row.
struct SystemRows {
    SparseMatrix matrix;
    std::vector<float> reciprocalDiagonal;
    std::vector<float> coarserTerm;
};
void buildSystemRows(FEMTree& tree, const SystemIntegrator& system, const CCStencil& stencil, int begin, int end,
                     const std::vector<float>* accumulated, const ApproximatePointInterpolationInfo* info,
                     SystemRows& rows);

// The square matrix of one depth (rows and columns from the depth's first node).
SparseMatrix getSystemMatrix(FEMTree& tree, int L, const ApproximatePointInterpolationInfo* info);

// Stores in every dual point of depth L the weighted value of the coarser
// solution (given in depth L - 1 functions) at the point.
void updateCoarserPointValues(FEMTree& tree, int L, const std::vector<float>& accumulated,
                              ApproximatePointInterpolationInfo& info);

}  // namespace velkora::poisson
