#pragma once
// Progressive simplification by cheapest-first vertex collapses, to one or more
// decreasing target face counts.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/mesh/simplifier_records.h"

namespace velkora {

struct SimplificationLevel {
    SimplificationLevel(size_t targetFaceCount, size_t costLimitFaceCount, float curvatureBias, float maxCost)
        : targetFaceCount(targetFaceCount),
          costLimitFaceCount(costLimitFaceCount),
          curvatureBias(curvatureBias),
          maxCost(maxCost) {}

    size_t targetFaceCount;     // collapse while the face count is above it
    size_t costLimitFaceCount;  // at or below this count, maxCost ends the level
    float curvatureBias;        // added to every cost's crease term
    float maxCost;
};

// Each level continues from the previous one's result, so levels are given in
// decreasing target order. Outputs hold one entry per level: the surviving input
// vertices in input order, faces indexing them, optionally unit normals and the input
// index of every vertex. Faces with a repeated corner are dropped. With uvMapping, no
// collapse joins a UV-seam vertex and a vertex off the seam. A level whose collapses
// are all refused ends above its target with the error "Simplification stopped!".
// Cost loops use at most settings.maxThreads stripes; the process-wide thread count is
// left alone.
void simplifyMesh(const SimplifierSettings& settings, const std::vector<cv::Point3f>& vertices,
                  std::vector<float> verticesWeights, const std::vector<std::vector<size_t>>& faces,
                  const std::vector<SimplificationLevel>& levels, std::vector<std::vector<cv::Point3f>>& outVertices,
                  std::vector<std::vector<std::vector<size_t>>>& outFaces,
                  std::vector<std::vector<cv::Point3f>>* outNormals = nullptr,
                  std::vector<std::vector<size_t>>* outVertexIndices = nullptr,
                  const std::vector<std::vector<cv::Point2d>>* uvMapping = nullptr);

}  // namespace velkora
