#pragma once
// In-place clean-up of plain mesh arrays: welding, unused-vertex removal, UV-seam
// splitting and face-connected components. Every parallel array is kept in step.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

using Faces = std::vector<std::vector<size_t>>;
using UvMapping = std::vector<std::vector<cv::Point2d>>;

// Welds vertices whose coordinates are exactly equal (non-finite vertices are never
// welded) and drops the faces that become degenerate, swapping the last face into
// their place. oldToNew gets one entry per input vertex, newToOld one per output
// vertex (the highest input index of its class). Nothing changes when no vertex welds.
void mergeDuplicateVertices(std::vector<cv::Point3f>& vertices, Faces& faces, float cellSize,
                            UvMapping* uvMapping = nullptr, std::vector<size_t>* oldToNew = nullptr,
                            std::vector<size_t>* newToOld = nullptr);

// Drops vertices no face uses and renumbers the faces; weights follow the vertices,
// keptIndices receives the input index of every kept vertex.
void removeUnusedVertices(std::vector<cv::Point3f>& vertices, Faces& faces,
                          std::vector<float>* verticesWeights = nullptr,
                          std::vector<size_t>* keptIndices = nullptr);

// Gives every vertex one UV: a vertex carrying k distinct corner UVs gets k - 1
// copies appended (also to every array of verticesArray) and the corners are
// re-pointed. newToInput gets the input index of every output vertex.
void splitVerticesByUv(std::vector<cv::Point3f>& vertices, Faces& faces, const UvMapping& uvMapping,
                       std::vector<std::vector<cv::Point3f>>* verticesArray = nullptr,
                       std::vector<size_t>* newToInput = nullptr);

// Groups faces that share an edge (not only a vertex); components are numbered in
// the order of their lowest face, each list in increasing face order.
void getFaceConnectedComponents(const Faces& faces, std::vector<std::vector<size_t>>& components,
                                std::vector<int>* labels = nullptr);

}  // namespace velkora
