#pragma once
// The file formats of the body resources as bytes: images, PLY meshes, raw vertex
// files and the mannequin's skinned glTF documents.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/io/model_data.h"

namespace velkora::demo {

// By the extension of `name` (".jpg" at quality 90, ".png"); fails a check when the
// image library cannot encode it.
std::string imageBytes(const std::string& name, const cv::Mat& image);

// A binary PLY with whatever of the optional arrays is given.
std::string plyBytes(const std::vector<cv::Point3f>& vertices, const std::vector<Face>* faces = nullptr,
                     const std::vector<std::vector<cv::Point2d>>* uvMapping = nullptr,
                     const std::vector<float>* weights = nullptr);

// Raw little-endian float32 x, y, z per vertex.
std::string vertexBytes(const std::vector<cv::Point3f>& vertices);

// One skinned mesh on the mannequin's skeleton as ".gltf" text and buffers, stored in
// `out` as folder/gltfName, folder/binName and (with animations) folder/animationsName.
void addSkinnedGltf(ResourceSet& out, const std::string& folder, const std::string& gltfName,
                    const std::string& binName, const std::string& animationsName, const ModelData& model,
                    const std::vector<NodeData>& nodes, const std::vector<Animation>& animations);

}  // namespace velkora::demo
