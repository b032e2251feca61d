#pragma once
// Per-vertex neighbour lists: mesh-edge neighbours plus, for a positive radius, every
// vertex closer than the radius. They define the smoothness terms of the sparse solves.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

using Neighborhoods = std::vector<std::vector<size_t>>;

// faces may hold two-index links, each one edge. radius <= 0: edge neighbours only.
// Every pair enters each of its two lists once; no vertex lists itself.
void computeNeighborhoods(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                          Neighborhoods& neighborhoods, float radius);

}  // namespace velkora
