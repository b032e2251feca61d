/*
 * Turns one mesh, with optional texture, blendshapes and animation, into a binary FBX file. The
 * entry points that take a mesh or its parts all end in writeMeshScene, which builds a scene under
 * the shared export mutex, hangs the mesh node below the root and passes it to saveFbxScene. There
 * the scene becomes a record tree for the binary writer. The save functions report a failed write
 * as false, while exportMeshToFbx fails a check.
 */
#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/fbx/fbx_binary_writer.h"
#include "velkora/fbx/fbx_mesh_export.h"
#include "velkora/io/output_files.h"

namespace velkora {
namespace {

// Builds the scene of one mesh node and writes it; false when the file was not written.
bool writeMeshScene(const Mesh& mesh, const FbxBlendshapeTargets& blendshapes, const FbxMeshExportSettings& settings,
                    const std::string& path, const MeshAnimation* animation) {
    // The mutex is recursive, so a thread that already holds it can come here without blocking
    // itself.
    std::lock_guard<std::recursive_mutex> lock(fbxExportMutex());
    fbx::Scene scene(settings.sceneName);
    scene.unitScaleFactor = 100.0;  // metres; coordinates are written unchanged

    fbx::Node* node = createFbxMeshNode(mesh, settings.meshName, settings.nodeName, settings.uvSetName,
                                        settings.indexedUvs, scene);
    fbx::MeshGeometry* geometry = node->mesh;
    if (!settings.texturePath.empty()) {
        const cv::Mat& texture = mesh.parametrization.texture;
        // Without pixels the content stays empty: the material still names the texture file, but
        // no bytes are embedded.
        const std::string content = texture.empty() ? std::string() : encodeFbxTexture(settings.texturePath, texture);
        createFbxPhongMaterial(settings.texturePath, settings.textureObjectName, settings.materialName, scene,
                               geometry, content);
    }
    if (!blendshapes.empty())
        addFbxBlendshapes(scene, blendshapes, settings.singleBlendShapeDeformer, geometry, "blendshapes");
    if (animation) addFbxBlendshapeAnimation(scene, geometry, *animation, settings.singleBlendShapeDeformer);
    // The scene writer starts at the root, so a node left out of the tree would be missing from
    // the file together with its geometry.
    scene.rootNode()->addChild(node);
    return saveFbxScene(scene, path, settings.useFbx2014Version, true);
}

}  // namespace

bool saveModelToFbx(const std::string& path, const std::vector<cv::Point3f>* vertices,
                    const std::vector<std::vector<size_t>>* faces,
                    const std::vector<std::vector<cv::Point2d>>* uvMapping, const std::string& textureFileName,
                    const cv::Mat* texture) {
    Mesh mesh;
    // A null pointer leaves that part of the mesh empty. The points are copied, so normals
    // computed later land in the local mesh only.
    if (vertices) mesh.vertices = *vertices;
    if (faces) mesh.faces = *faces;
    if (uvMapping) mesh.parametrization.uvMapping = *uvMapping;
    if (texture) mesh.parametrization.texture = *texture;  // shares the pixels
    return saveMeshToFbx(path, mesh, textureFileName);
}

bool saveMeshToFbx(const std::string& path, Mesh& mesh, const std::string& textureFileName) {
    FbxMeshExportSettings settings;
    settings.useFbx2014Version = false;
    settings.texturePath = textureFileName;
    // Stored in the caller's mesh, which keeps the normals after the call; normals already present
    // are used as given.
    if (mesh.normals.empty()) computeNormals(mesh.vertices, mesh.faces, mesh.normals);
    OutputFiles files;
    const cv::Mat& texture = mesh.parametrization.texture;
    if (!texture.empty() && !textureFileName.empty()) {
        // The texture file is a lasting output beside the model, as for the other formats.
        const std::string bytes = encodeFbxTexture(textureFileName, texture);
        if (bytes.empty() || !files.write(textureFileName, bytes)) return false;
    }
    if (!writeMeshScene(mesh, {}, settings, path, nullptr)) return false;
    // Reached only when the model, and the texture if there is one, were written; both early
    // returns destroy files without this call.
    files.keep();
    return true;
}

bool saveFbxScene(fbx::Scene& scene, const std::string& fileName, bool /*useFbx2014Version*/, bool embedMedia) {
    LOG(INFO) << "Started exporting..";
    // The result is the binary writer's alone; the closing log line appears after a failure too.
    const bool ok = fbx::saveFbxBinary(fileName, scene.writeRecords(embedMedia));
    LOG(INFO) << "Stopped exporting..";
    return ok;
}

void exportMeshToFbx(const Mesh& mesh, const FbxBlendshapeTargets& blendshapes,
                     const FbxMeshExportSettings& settings, const std::string& path,
                     const MeshAnimation* animation) {
    const bool saveSceneStatus = writeMeshScene(mesh, blendshapes, settings, path, animation);
    VK_CHECK(saveSceneStatus);
}

}  // namespace velkora
