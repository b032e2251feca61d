#pragma once
// Angles and texture coordinates of the cylinder-with-hat unwrapping: the hat rings
// from the pole to the equator, then the cylinder from top to bottom, columns running
// once around the head with the middle (the face) sampled more densely in angle.

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/pipeline/cylinder_pipeline_parameters.h"

namespace velkora {

// Angle in radians of `column` of an unwrapping `width` (at least 3) columns wide:
// 0 at column 0, falling towards -2 pi (width - 1) / width at the last column.
float cylinderColumnAngle(float column, int width);

struct CylinderUvParameters {
    int columns = 0;                     // geometry columns around the head
    int hatRows = 0;
    int cylinderRows = 0;
    double texelsPerGeometryPixel = 0;   // texture width / geometry width of the unwrapping
    int marginLeft = 0;                  // columns repeated left of the predicted texture
    int marginTop = 0;                   // rows repeated above it
    int textureWidth = 0;                // of the predicted texture
    int textureHeight = 0;
    float wrapFraction = 0.f;            // share of the width repeated on each side
    float topY = 0.f, bottomY = 0.f;     // y of the cylinder's top and bottom edges
    float centerX = 0.f, centerY = 0.f, centerZ = 0.f;  // hat centre, cylinder axis
};

// The UV layout of a predicted texture of `textureSize` once it carries its margins.
CylinderUvParameters makeCylinderUvParameters(const CylinderPipelineParameters& parameters,
                                              const cv::Size& textureSize);

// Replaces mesh.parametrization.uvMapping with one list per face, in texels of the
// texture with margins. Faces crossing the seam take their left corners from the
// repeated strip on the right.
void computeCylinderUvMapping(Mesh& mesh, const CylinderUvParameters& uvParameters);

}  // namespace velkora
