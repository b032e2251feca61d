#pragma once
// Iso-surface extraction from the solved implicit function: marching cubes on
// the leaves of the adaptive octree, plane by plane along z over all depths
// together. An iso-vertex is named by the key of its edge and shared by every
// cell of any depth that touches that edge; where a coarse leaf meets finer
// leaves, the finer vertices and face segments are handed up to it, so the
// mesh has no cracks where the depth changes. Work that is independent (the
// tables, corner values and gradients, the leaves' loops) runs in parallel
// and is added in the walk's order, so the mesh does not depend on the
// thread count.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/iso_polygons.h"

namespace velkora::poisson {

// Real solutions t of c0 + c1 t + c2 t^2 = 0 in `roots` (a double root
// counts twice); returns their number.
int quadraticRoots(double c0, double c1, double c2, double roots[2]);

// Where along an edge of width w the function crosses the iso-value, as a
// fraction t of the edge: from the end values and, when given, the end
// derivatives along the edge (a Hermite fit reduced to a quadratic), else
// linearly. A t outside (0, 1) is logged and clamped. Throws PoissonError
// when the end values are equal.
double findEdgeRoot(float x0, float x1, const float* g0, const float* g1, float w, float isoValue);

// Appends the iso-surface's vertices (unit-cube coordinates) and triangles,
// which face the side below the iso-value. `solution` holds the coefficients
// by sorted node index. Throws PoissonError on inconsistent bookkeeping.
void extractIsoSurface(FEMTree& tree, const std::vector<float>& solution, float isoValue, CoredVectorMeshData& mesh);

// Runs the extraction and writes the vertices mapped by `transform` (4 x 4,
// column by column) and the triangles into the outputs that are given; an
// output is replaced, not appended to.
void extractIsoMesh(std::vector<cv::Point3f>* outVertices, std::vector<std::vector<uint64_t>>* outPolygons, FEMTree& tree,
                    const std::vector<float>& solution, float isoValue, const std::array<float, 16>& transform);

}  // namespace velkora::poisson
