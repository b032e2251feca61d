/*
 * Builds a glTF document in memory from meshes, nodes, bones and animations, then emits it as
 * files on disk or as text plus byte buffers. Both avatar functions share one builder and differ
 * in how they emit the finished document; the single-mesh function fills its own document without
 * nodes, skin or animations. Within the builder, the index returned by addMesh ties textures,
 * blendshapes and bone links to their mesh, so the mesh must be added first.
 */
#include "velkora/io/gltf_save.h"

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/io/gltf_document.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/string_utils.h"

namespace velkora {

namespace {

GltfDocument avatarDocument(const std::vector<ModelData>& models, const std::vector<NodeData>& nodes,
                            const BonesData& bonesData, const std::vector<Animation>& animations, bool glb) {
    // Bone links must come from the models. The last addSkin call below passes bonesData with mesh
    // 0, so links left in it would be written onto that mesh.
    VK_CHECK(bonesData.links.empty());
    for (const ModelData& model : models) {
        VK_CHECK(!model.vertices.empty());
        // A link's joint is a slot in bonesData.joints, not a node index. The range is checked
        // here because the per-mesh addSkin call gets an empty joint list and cannot check it.
        for (std::size_t v = 0; v < model.links.size(); ++v)
            for (const BoneLink& link : model.links[v])
                VK_CHECK(link.joint >= 0 && static_cast<std::size_t>(link.joint) < bonesData.joints.size())
                    << "vertex " << v << " links joint " << link.joint << " of " << bonesData.joints.size();
    }

    GltfDocument document;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const ModelData& model = models[i];
        const int mesh = document.addMesh(&model.vertices, &model.normals, &model.faces, &model.uvMapping, "");
        if (!model.texture.empty()) {
            for (const auto& [name, image] : model.additionalTextures) document.embedTexture(mesh, name, image, glb);
            document.embedTexture(mesh, model.textureName, model.texture, glb);
        } else if (!model.textureName.empty()) {
            document.addPbrMaterial(mesh, model.textureName, model.normalMapName, model.metallicRoughnessName,
                                    model.transparent);
        }
        if (!model.blendshapes.empty()) {
            // The named sets are flattened into two parallel lists, so targets[i] belongs to
            // names[i] whichever set it came from.
            std::vector<std::vector<cv::Point3f>> targets;
            std::vector<std::string> names;
            for (const auto& [setName, set] : model.blendshapes)
                for (const auto& [targetName, target] : set) {
                    targets.push_back(target);
                    names.push_back(targetName);
                }
            document.addBlendshapes(mesh, targets, &names);
        }
        if (!model.links.empty()) {
            // With links but no joints, addSkin writes the mesh's joint and weight attributes and
            // appends no skin.
            BonesData links;
            links.links = model.links;
            document.addSkin(mesh, nodes, links);
        }
    }
    // This call carries joints but no links, so it appends the one skin all the models' links
    // refer to. The mesh index is not used in that case.
    document.addSkin(0, nodes, bonesData);
    document.addAnimations(animations, glb);
    return document;
}

}  // namespace

bool saveAvatarGltf(const std::string& path, const std::string& binPath, const std::string& animationsPath,
                    const std::vector<ModelData>& models, const std::vector<NodeData>& nodes,
                    const BonesData& bonesData, const std::vector<Animation>& animations) {
    // The path's ending picks the format. For ".glb" the binPath and animationsPath arguments are
    // not used.
    const bool glb = endsWith(path, ".glb");
    GltfDocument document = avatarDocument(models, nodes, bonesData, animations, glb);
    return glb ? document.writeGlb(path) : document.saveGltf(path, binPath, animationsPath);
}

GltfFiles avatarGltfFiles(const std::string& binName, const std::string& animationsName,
                          const std::vector<ModelData>& models, const std::vector<NodeData>& nodes,
                          const BonesData& bonesData, const std::vector<Animation>& animations) {
    GltfDocument document = avatarDocument(models, nodes, bonesData, animations, false);
    GltfFiles files;
    files.document = document.gltfText(binName, animationsName);
    files.buffer.assign(document.binaryBuffer.begin(), document.binaryBuffer.end());
    files.animations.assign(document.animationsBuffer.begin(), document.animationsBuffer.end());
    return files;
}

bool saveModelToGltf(const std::string& path, const std::vector<cv::Point3f>* vertices,
                     const std::vector<Face>* faces, const std::vector<std::vector<cv::Point2d>>* uvMapping,
                     const std::string& textureName, const cv::Mat* texture, bool encrypt, bool glb) {
    if (!vertices || !faces || !uvMapping) {
        LOG(ERROR) << "Unable to save model in GLTF. Some data is undefined!";
        return false;
    }
    if (encrypt) LOG(WARNING) << "Encryption isn't implemented for GLTF";
    GltfDocument document;
    const int mesh = document.addMesh(vertices, nullptr, faces, uvMapping, "");
    // Given pixels win over the name: textureName is written as a reference only when there is no
    // image or it is empty.
    if (texture && !texture->empty())
        document.embedTexture(mesh, textureName, *texture, false);
    else if (!textureName.empty())
        document.addTextureUri(mesh, textureName);
    if (glb) return document.writeGlb(path);
    const std::string binPath = path.substr(0, path.size() - getFileExtension(path).size()) + ".bin";
    return document.saveGltf(path, binPath, "");
}

}  // namespace velkora
