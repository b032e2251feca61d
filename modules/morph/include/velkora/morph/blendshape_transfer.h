#pragma once
// Blendshape sets and shape modifications authored on a template mesh, carried onto a new
// neutral mesh of the same topology: as target meshes through a smooth affine field, or in
// precomputed form (per-face deformation gradients) through a pinned least-squares solve.

#include <map>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <opencv2/core.hpp>

#include "velkora/morph/deformation_transfer.h"

namespace velkora {

// Reads "data.yml" of a set; false (outputs untouched) when the resource does not exist.
bool loadTransferStorage(const std::string& resourceName, size_t expectedVerticesNum, Faces& faces,
                         std::vector<int>& pinnedVertexIndices);

// One right side: int64 rows, int64 cols, then rows x cols float64 column-major.
Eigen::MatrixXd readRightSide(const std::string& bytes);

// Fills every empty target list from its right side; filled lists are left alone.
void solveDeformationTransfer(const std::vector<cv::Point3f>& vertices, const Faces& faces,
                              const std::vector<int>& pinnedVertexIndices,
                              const std::vector<Eigen::MatrixXd>& preprocessedRightSides,
                              std::vector<std::vector<cv::Point3f>>& targetVertices);

// Per target of the set in `folder`, the per-vertex offsets from `vertices`.
void transferBlendshapes(const std::vector<cv::Point3f>& vertices, const Faces& faces,
                         const std::vector<cv::Point3f>& templateVertices, const std::string& folder,
                         std::vector<std::string>& blendshapesNames,
                         std::vector<std::vector<cv::Point3f>>& deltaVertices);

// Applies the named modifications of `folder` with their weights, in key order; a failing
// modification is skipped.
void applyShapeModifications(std::vector<cv::Point3f>& vertices, const Faces& faces,
                             const std::vector<cv::Point3f>& templateVertices, const std::string& folder,
                             const std::map<std::string, float>& modifications);

}  // namespace velkora
