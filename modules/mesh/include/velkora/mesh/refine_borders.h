#pragma once
// Clean-up of the open borders of a triangle mesh.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// Cuts off triangles that stick out of a border, closes notches narrower than maxGap
// with triangles wound like their neighbours (UVs from the corners' per-vertex UVs),
// smooths every border loop, then drops degenerate faces and unused vertices.
// uvMapping, when given, stays in step with faces. If nothing but degenerate faces
// would remain, the input is left unchanged.
void refineBorders(std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces,
                   std::vector<std::vector<cv::Point2d>>* uvMapping, float maxGap);

}  // namespace velkora
