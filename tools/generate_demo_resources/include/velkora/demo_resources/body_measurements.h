#pragma once
// A body mesh measured as the body-shape predictor's features mean it: the standing
// height, the weight of its enclosed volume and three tape-measure girths. The
// generator fits the predictor on bodies measured so; tests measure exported bodies
// the same way.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora::demo {

// Average density of the human body, kg per cubic metre: the predictor's weight
// feature is weight / 1070, the volume in cubic metres.
inline constexpr double kBodyDensity = 1070.0;

// Girth heights as fractions of the standing height above the soles: the chest
// below the armpits, the natural waist and the widest part of the hips.
inline constexpr double kChestHeight = 0.73, kWaistHeight = 0.64, kHipsHeight = 0.53;

struct BodySize {
    double height = 0;  // metres, lowest to highest point
    double weight = 0;  // kg, the enclosed volume at kBodyDensity
    double chest = 0, waist = 0, hips = 0;  // metres
};

// Metres around the trunk at height y (metres, as the vertices): the convex outline of
// the cross-section's pieces that belong to the trunk (or both legs), as a tape lies
// around them; arms and hands held away from the trunk are left out. 0 when the plane
// misses the mesh.
double girthAt(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces, double y);

// The enclosed volume in cubic metres; the surface must be closed and consistently
// oriented.
double enclosedVolume(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces);

// Faces over one vertex per position: an exported mesh is split along its texture
// seams, which would cut the cross-sections into pieces.
std::vector<Face> weldedFaces(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces);

BodySize measureBody(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces);

}  // namespace velkora::demo
