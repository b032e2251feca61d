#pragma once
// Texture block of a mesh.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/pinhole_camera.h"

namespace velkora {

struct MeshParametrization {
    MeshParametrization();
    // Back to the constructed state: empty camera, no UV lists, no texture.
    void clear();

    PinholeCamera camera;
    // One list per face, one point per corner, in pixels of `texture` (x column,
    // y row from the top); empty when the mesh has no texture coordinates.
    std::vector<std::vector<cv::Point2d>> uvMapping;
    cv::Mat texture;
};

}  // namespace velkora

using velkora::MeshParametrization;
