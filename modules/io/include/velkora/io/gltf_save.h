#pragma once
// Saving records as glTF 2.0: a whole avatar, or one textured mesh.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// GLB when path ends with ".glb" (binPath and animationsPath unused), else ".gltf"
// with buffer 0 in binPath and the animation data in animationsPath. Model i is
// mesh i; node i is nodes[i]; links of the models index bonesData.joints. False
// when a file could not be written whole; then none of its files is left.
bool saveAvatarGltf(const std::string& path, const std::string& binPath, const std::string& animationsPath,
                    const std::vector<ModelData>& models, const std::vector<NodeData>& nodes,
                    const BonesData& bonesData, const std::vector<Animation>& animations);

// What saveAvatarGltf writes for a ".gltf" path, in memory: the document, which names
// its buffers binName and (with animation data) animationsName, and their bytes.
struct GltfFiles {
    std::string document, buffer, animations;
};
GltfFiles avatarGltfFiles(const std::string& binName, const std::string& animationsName,
                          const std::vector<ModelData>& models, const std::vector<NodeData>& nodes,
                          const BonesData& bonesData, const std::vector<Animation>& animations);

// One mesh without normals; the texture image goes into the JSON as a data URI,
// a texture name without image is referenced by URI. False when an array is missing
// or a file could not be written whole (then none is left).
bool saveModelToGltf(const std::string& path, const std::vector<cv::Point3f>* vertices,
                     const std::vector<Face>* faces, const std::vector<std::vector<cv::Point2d>>* uvMapping,
                     const std::string& textureName, const cv::Mat* texture, bool encrypt, bool glb);

}  // namespace velkora
