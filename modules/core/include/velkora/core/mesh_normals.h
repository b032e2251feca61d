#pragma once
// Face normals, angle-weighted vertex normals and face planes on raw mesh arrays.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

constexpr size_t triangleVerticesCount = 3;

// (B - A) x (C - A), not normalised; the face must have three indices.
cv::Point3f computeFaceNormal(const std::vector<cv::Point3f>& vertices, const std::vector<size_t>& face);

// One unit normal per vertex, weighted by corner angles. Faces that are not
// triangles or are degenerate are skipped; a vertex no face touches gets NaN.
void computeNormals(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                    std::vector<cv::Point3f>& normals);

// (nx, ny, nz, d) with unit n and n.p + d = 0 on the face; four NaN for a
// degenerate face.
cv::Vec4f computeFacePlane(const std::vector<cv::Point3f>& vertices, const std::vector<size_t>& face);

}  // namespace velkora
