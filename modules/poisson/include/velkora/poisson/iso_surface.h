#pragma once
// Iso-surface extraction from the solved implicit function. The function is
// trilinear on every cell of the finest grid and linear along its edges, so
// cells of that grid are marched along the surface: edge roots are exact, a
// face's segments depend on that face alone (ambiguous faces keep the corners
// below the iso-value connected) and a root is shared by every cell that
// touches its edge, which keeps the mesh closed where the tree depth changes.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/fem_tree.h"

namespace velkora::poisson {

struct IsoMesh {
    std::vector<cv::Point3f> vertices;             // unit-cube coordinates
    std::vector<std::array<uint32_t, 3>> triangles;  // facing the side below the iso-value
};

IsoMesh extractIsoSurface(FEMTree& tree, const std::vector<float>& solution, float isoValue);

// Closes the iso-curve segments of one grid cell into loops (vertex keys in
// loop order). `corner` holds the 8 corner values, corner c at
// (c & 1, (c >> 1) & 1, (c >> 2) & 1); keys are edge numbers 0..11 of the
// cell: 0-3 along x, 4-7 along y, 8-11 along z.
std::vector<std::vector<int>> cellLoops(const float corner[8], float isoValue);

// Appends the triangles of one loop, stored reversed so they face the side
// below the iso-value; a barycentre is added when two vertices that are not
// neighbours on the loop share a coordinate.
void addIsoPolygon(const std::vector<uint32_t>& loop, std::vector<cv::Point3f>& vertices,
                   std::vector<std::array<uint32_t, 3>>& triangles);

}  // namespace velkora::poisson
