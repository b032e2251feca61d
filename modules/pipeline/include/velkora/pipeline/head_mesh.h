#pragma once
// The textured head mesh from a geometry image of radii in the cylinder-with-hat
// unwrapping, and the stages it is built from (callable alone for tests and timing).

#include <cstddef>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/pipeline/cylinder_pipeline_parameters.h"

namespace velkora {

// Builds `mesh` from `geometry` (CV_32FC1 radii in meters, the group's geometry size)
// and `texture` (8-bit BGR or BGRA, the group's texture size): the grid with its pole,
// the smoothed pole area, with `reconstruct` the capped neck and a Poisson surface,
// simplification when 0 < targetFaceCount < faces, texture coordinates, and the texture
// with margins (`fillWithMedianColor`, `padTo1024`). withNormalMap stores
// "normal_map", a non-empty clothMask (8-bit, the texture's size) "cloth_mask" among
// the additional textures; other additional textures are kept. fillBandCenter gets the
// texel in the middle of the bottom fill band, textureRect the place of `texture` in
// the stored texture. Throws on bad input or a failed stage; `mesh` is then unchanged.
void buildHeadMesh(const cv::Mat& texture, const cv::Mat& geometry, Mesh& mesh, cv::Point2d* fillBandCenter,
                   cv::Rect* textureRect, const CylinderPipelineParameters& parameters, bool fillWithMedianColor,
                   bool padTo1024, bool reconstruct, size_t targetFaceCount, bool withNormalMap,
                   const cv::Mat& clothMask = cv::Mat());

// One vertex per geometry pixel (hat rings on a hemisphere about cylinderCenter, then
// the cylinder rows), the grid's triangles with columns wrapping around, and a pole
// vertex appended with its fan. Replaces the mesh's vertices and faces; non-finite
// radii and geometry images that do not fit the unwrapping fail.
void buildCylinderGridMesh(const cv::Mat& geometry, const CylinderPipelineParameters& parameters, Mesh& mesh);

// The vertex whose position marks the centre of the face on the grid mesh.
size_t headFaceReferenceIndex(const CylinderPipelineParameters& parameters);

// Smooths the first smoothedHatRings rings and the pole (the last vertex) of a grid
// mesh, holding the outermost smoothed ring fixed.
void smoothHatPole(Mesh& mesh, const CylinderPipelineParameters& parameters);

// Closes the neck opening (the last cylinder row) of a grid mesh with a refined cap.
void capHeadMeshOpening(Mesh& mesh, const CylinderPipelineParameters& parameters);

// Replaces a closed mesh by the Poisson surface of its oriented vertices, welded. A
// reconstruction that fails or gives no surface throws poisson::PoissonError with
// this stage's message; the mesh is then unchanged.
void reconstructHeadSurface(Mesh& mesh);

// Simplifies to targetFaceCount faces when it is neither 0 nor at least the face count,
// sparing the area within faceRadius of faceCenter (vertex weights 5 down to 1).
void simplifyHeadMesh(Mesh& mesh, const cv::Point3f& faceCenter, float faceRadius, size_t targetFaceCount);

}  // namespace velkora
