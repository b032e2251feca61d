#pragma once
// Barycentric transfer of points onto faces and between triangles. Both functions are
// pure and never throw: failures give (NaN, NaN).

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"

namespace velkora {

// UV of `point` on face faceIndex (its first three corners), least-squares projected
// onto the face's plane and not clamped to the triangle. (NaN, NaN) for a face past
// the end, a face or UV list with fewer than three corners, a NaN point, or a
// degenerate face (which also logs "Wrong system: ...").
cv::Point2d getPointUv(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                       const std::vector<std::vector<cv::Point2d>>& uvMapping, size_t faceIndex,
                       const cv::Point3f& point);
cv::Point2d getPointUv(const Mesh& mesh, size_t faceIndex, const cv::Point3f& point);

// `point` in barycentric coordinates of sourceTriangle, evaluated on targetTriangle.
cv::Point2d mapPointBetweenTriangles(const std::vector<cv::Point2d>& sourceTriangle,
                                     const std::vector<cv::Point2d>& targetTriangle, const cv::Point2d& point);

}  // namespace velkora
