#pragma once
// A read glTF document as the program's arrays and records. Every output is
// optional (null: not wanted); callers pass them empty. A document that lacks what
// a wanted output needs, or whose indices do not fit, fails a check.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/gltf_reader.h"
#include "velkora/io/model_data.h"

namespace velkora {

// vertices: x, y, z of every mesh one after another; faces offset into them;
// uvs: u, v per triangle corner (as stored); blendshapes: per morph-target slot
// x, y, z per vertex; keyframes and animations: one entry per glTF animation.
void gltfToModels(const GltfReader& reader, std::vector<float>* vertices, std::vector<Face>* faces,
                  std::vector<float>* uvs, cv::Mat* texture, std::vector<std::vector<float>>* blendshapes,
                  BonesData* bonesData, std::vector<GltfKeyframes>* keyframes, std::vector<NodeData>* nodesData,
                  std::vector<Animation>* animations);

}  // namespace velkora
