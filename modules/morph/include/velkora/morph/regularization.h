#pragma once
// Sparse least-squares fits and clean-ups of vertex positions against a template mesh with
// the same vertex order.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"
#include "velkora/morph/deformation_transfer.h"

namespace velkora {

// One affine transform per vertex explaining initial -> transformed, smooth over the mesh
// (smoothness b * max(d, 1e-4)^power). A NaN target means "no target". transforms: 4n x 1,
// CV_32FC3; rows 4s..4s+3 hold the coefficients of x, y, z, 1 of vertex s.
void computeVertexAffineTransforms(const std::vector<cv::Point3f>& initialVertices, const Faces& faces,
                                   const std::vector<cv::Point3f>& transformedVertices, cv::Mat& transforms,
                                   float radius, float smoothnessWeight, int power);

// Smooths the offsets of vertices from their reference (mode 0: vertices aligned to the
// template, reference the template; 1: the template aligned to the vertices; 2: no alignment).
// Weight NaN: vertex kept; negative: reset to the reference; otherwise its data weight.
void regularizeVertices(const std::vector<cv::Point3f>& templateVertices, std::vector<cv::Point3f>& vertices,
                        const std::vector<float>& verticesWeights, const Faces& faces, int mode,
                        float smoothnessWeight, float radius, float minDistance);

// The same for a skinned mesh: neighbour differences are compared after each vertex is
// carried by its blended skinning matrix (links index `joints`, which index the matrices).
// Weight NaN: vertex kept; negative weights are not supported.
void regularizeVerticesWithLinks(const std::vector<cv::Point3f>& templateVertices,
                                 std::vector<cv::Point3f>& vertices, const std::vector<float>& verticesWeights,
                                 const Faces& faces, const std::vector<cv::Matx44f>& skinningMatrices,
                                 const std::vector<std::vector<BoneLink>>& links,
                                 const std::vector<std::int32_t>& joints, float smoothnessWeight, float radius,
                                 float minDistance);

// Pushes the outer mesh out of the inner one until `clearance` holds within `reach`.
void removeMeshIntersections(const std::vector<cv::Point3f>& innerVertices, const Faces& innerFaces,
                             std::vector<cv::Point3f>& outerVertices, const Faces& outerFaces, float clearance,
                             float reach);

}  // namespace velkora
