#pragma once
// Umbrella smoothing of a mesh in place.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// Moves every vertex, per iteration and from the previous iteration's positions, to the
// mean of its edge neighbours. With keepBorders, the ends of edges on one face only
// stay exactly where they are; vertices without neighbours never move.
void laplacianSmooth(std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                     size_t iterations, bool keepBorders);

}  // namespace velkora
