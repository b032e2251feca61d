#pragma once
// Keys of the three curves (X, Y, Z) of a node's transform property on a layer.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/fbx/fbx_scene.h"

namespace velkora::fbx {

// property: "Lcl Translation", "Lcl Rotation" or "Lcl Scaling"; one value per time.
void addVectorKeys(Scene& scene, AnimLayer* layer, Node* node, const std::string& property,
                   const std::vector<double>& seconds, const std::vector<cv::Vec3d>& values);

}  // namespace velkora::fbx
