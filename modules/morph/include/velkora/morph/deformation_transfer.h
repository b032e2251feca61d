#pragma once
// Carries a deformation, given as where each source vertex was and where it went, over
// to other vertices so that they move along smoothly.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/morph/vertex_neighborhoods.h"

namespace velkora {

using Faces = std::vector<std::vector<size_t>>;

// Vertices equal to a source vertex jump to its transformed position; the others move by
// a displacement field made smooth (squared Laplacian) over their neighbourhood graph.
// smoothingOfPositions 0 smooths the displacements, 1 the new positions.
void propagateDeformation(const std::vector<cv::Point3f>& initialVertices,
                          const std::vector<cv::Point3f>& transformedVertices, std::vector<cv::Point3f>& vertices,
                          const Faces& facesWithLinks, bool rigidPrefit, float edgeWeight, float radius,
                          float minDistance, float smoothingOfPositions, float diagonalWeight);

// Links every target vertex to the closest source face within linkDistance, then propagates
// over both meshes together.
void transferDeformation(const std::vector<cv::Point3f>& initialVertices, const Faces& sourceFaces,
                         const std::vector<cv::Point3f>& transformedVertices, std::vector<cv::Point3f>& vertices,
                         const Faces& faces, bool rigidPrefit, float edgeWeight, float linkDistance, float radius,
                         float minDistance, float smoothingOfPositions, float diagonalWeight);

// transforms: 12 floats per source vertex, element 3 l + k the coefficient of homogeneous
// coordinate l in displacement component k. A NaN match weight keeps the match's transform.
void deformByMatches(const cv::Mat& transforms, std::vector<cv::Point3f>& vertices,
                     const Neighborhoods& verticesNeighborhoods, const std::vector<size_t>& matchesIndices,
                     const std::vector<float>& matchWeights, std::vector<cv::Mat>* usedTransforms = nullptr);

// Keeps each vertex's signed distances (plus offset) to the source tangent planes, weighted
// by inverse cubed distance, relative to the transformed planes.
void transferDeformationByLocalFrames(const std::vector<cv::Point3f>& initialVertices, const Faces& sourceFaces,
                                      const std::vector<cv::Point3f>& transformedVertices,
                                      std::vector<cv::Point3f>& vertices, float offset);

}  // namespace velkora
