/*
 * Encodes images, meshes and skinned models into byte strings held in memory. The image, PLY and
 * raw vertex encoders return their bytes and leave the resource key to the caller, while the glTF
 * one builds its keys and stores its entries in the set itself.
 */
#include "resource_bytes.h"

#include <numeric>

#include <opencv2/imgcodecs.hpp>

#include "velkora/core/check.h"
#include "velkora/core/types.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/ply_format.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/string_utils.h"

namespace velkora::demo {

std::string imageBytes(const std::string& name, const cv::Mat& image) {
    // This one flag picks both the codec and its parameters, so a name with neither extension
    // stops at the check before anything is encoded.
    const bool jpeg = endsWith(name, ".jpg");
    VK_CHECK(jpeg || endsWith(name, ".png")) << "no image format for " << name;
    std::vector<uchar> bytes;
    const std::vector<int> params = jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 90}
                                         : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 6};
    VK_CHECK(cv::imencode(jpeg ? ".jpg" : ".png", image, bytes, params)) << "cannot encode " << name;
    return std::string(bytes.begin(), bytes.end());
}

std::string plyBytes(const std::vector<cv::Point3f>& vertices, const std::vector<Face>* faces,
                     const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::vector<float>* weights) {
    return plintor::binPlyBytes(&vertices, nullptr, faces, uvMapping, "", nullptr, nullptr, UNITS_METERS,
                                nullptr, weights);
}

std::string vertexBytes(const std::vector<cv::Point3f>& vertices) {
    // The cast below copies the points' memory as it lies, so padding would shift the later
    // coordinates; two vertices must give exactly 24 bytes.
    static_assert(sizeof(cv::Point3f) == 12, "three packed floats");
    return std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * 12);
}

void addSkinnedGltf(ResourceSet& out, const std::string& folder, const std::string& gltfName,
                    const std::string& binName, const std::string& animationsName, const ModelData& model,
                    const std::vector<NodeData>& nodes, const std::vector<Animation>& animations) {
    BonesData bones;
    // Joints are node indices in ascending order: flags true, false, true give joints 0 and 2.
    for (size_t j = 0; j < nodes.size(); ++j)
        if (nodes[j].isJoint) bones.joints.push_back(static_cast<std::int32_t>(j));
    const GltfFiles files = avatarGltfFiles(binName, animationsName, {model}, nodes, bones, animations);
    out[joinPath(folder, gltfName)] = files.document;
    out[joinPath(folder, binName)] = files.buffer;
    // An empty animation buffer adds no entry.
    if (!files.animations.empty()) out[joinPath(folder, animationsName)] = files.animations;
}

}  // namespace velkora::demo
