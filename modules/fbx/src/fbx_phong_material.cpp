/*
 * Encodes texture images to file bytes and hangs textures on the material of a mesh's node. The
 * encoded bytes come back in as the content argument, and empty content means that only the file
 * name is known.
 */
#include <algorithm>

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/fbx/fbx_mesh_export.h"
#include "velkora/utils/filesystem.h"

namespace velkora {

std::string encodeFbxTexture(const std::string& name, const cv::Mat& image) {
    const std::string given = getFileExtension(name);
    // The extension selects the encoder, so a name without one gives PNG bytes.
    const std::string extension = given.empty() ? ".png" : given;
    std::vector<uchar> bytes;
    try {
        if (!image.empty() && cv::imencode(extension, image, bytes)) return std::string(bytes.begin(), bytes.end());
    } catch (const cv::Exception& e) {
        // imencode throws when it has no encoder for the extension; this case, a false result and
        // an empty image all end in an empty string.
        LOG(WARNING) << "Cannot encode texture " << name << ": " << e.what();
        return {};
    }
    LOG(WARNING) << "Cannot encode texture " << name;
    return {};
}

void createFbxPhongMaterial(const std::string& texturePath, const std::string& textureObjectName,
                            const std::string& materialName, fbx::Scene& scene, fbx::MeshGeometry* mesh,
                            const std::string& content) {
    fbx::Node* node = mesh ? mesh->node : nullptr;
    fbx::Material* material = nullptr;
    if (node) {
        // The first texture creates the node's material; later ones join it, and their
        // materialName is then ignored.
        if (node->materials.empty()) {
            material = scene.createMaterial(materialName);  // default Phong values
            node->materials.push_back(material);
        } else {
            material = node->materials.front();
        }
    }
    fbx::Texture* texture = scene.createTexture(textureObjectName);
    texture->fileName = texturePath;
    std::replace(texture->fileName.begin(), texture->fileName.end(), '/', '\\');
    texture->content = content;
    if (material) material->diffuseTextures.push_back(texture);
}

}  // namespace velkora
