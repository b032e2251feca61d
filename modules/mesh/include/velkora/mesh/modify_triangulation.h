#pragma once
// Refinement of the triangles that close a planar cut: longest-edge midpoint splits
// with Delaunay flips among cap triangles; mesh faces on the cut plane are split with
// them so the mesh stays closed. Geometry uses x and y only.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// capFaces (three vertex indices each) is replaced by the refined cap; new vertices
// are appended to `vertices`; split halves of mesh faces touching the plane (a corner
// at the cap's z) are appended to `faces` with midpoint UVs in `uvMapping`. `contours`
// (vertex loops) is rebuilt through the border splits. On failure (logged), vertices
// written so far stay consistent with faces.
bool ModifyTriangulation(std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces,
                         std::vector<std::vector<cv::Point2d>>* uvMapping,
                         std::vector<std::vector<size_t>>& capFaces, std::vector<std::vector<size_t>>* contours,
                         double minEdgeLength, double maxEdgeLength, double refineEdgeLength, double qualityRatio);

// Whether the edge (j, k) between triangle (i, j, k) and the triangle with apex l
// should become (i, l); h is -1 for a counter-clockwise cap, +1 for a clockwise one.
bool ShouldFlip(const std::vector<cv::Point3d>& points, int i, int j, int k, int l, int h);

}  // namespace velkora
