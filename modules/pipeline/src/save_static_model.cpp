/*
 * Writes a scene to a model file in the chosen format. The skeletal formats receive all models
 * with nodes, bones and animations; the others hold a single mesh, so a pose is first baked into
 * its vertices. Baking, scaling and the reduction to point clouds change the caller's models and
 * nodes in place. Baking comes first, since it needs the links that the point clouds clear and
 * nodes still in the vertices' units.
 */
#include "velkora/pipeline/static_model_save.h"

#include <glog/logging.h>

#include "checked_writes.h"
#include "velkora/core/check.h"
#include "velkora/fbx/fbx_scene_export.h"
#include "velkora/fbx/model_file_dispatch.h"
#include "velkora/io/gltf_save.h"
#include "velkora/morph/skeleton.h"
#include "velkora/pipeline/model_data_handover.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

constexpr int kUnitsMeters = 1;

bool isSkeletal(MeshFormat format) {
    return format == MeshFormat::fbx || format == MeshFormat::gltf || format == MeshFormat::glb;
}

void bakePose(ModelData& model, const std::vector<NodeData>& nodes, const BonesData& bonesData) {
    skinVertices(computeSkinningMatrices(nodes), model.links, bonesData.joints, model.vertices);
    // The old normals belong to the vertices before posing.
    computeModelNormals(model, true);
}

void scaleScene(std::vector<ModelData>& models, std::vector<NodeData>& nodes, float scale) {
    for (NodeData& node : nodes) {
        // Rotations have no unit, so only translations are scaled. Pose and inverse bind pose
        // change together, which keeps the skinning in step with the vertices: at scale 100 a
        // joint at 1.5 moves to 150, as do the vertices around it.
        node.pose.tvec *= scale;
        node.inverseBindPose.tvec *= scale;
    }
    for (ModelData& model : models) {
        for (cv::Point3f& v : model.vertices) v *= scale;
        // Offsets are differences between positions and need the same factor.
        for (auto& [setName, set] : model.blendshapes)
            for (auto& [targetName, offsets] : set)
                for (cv::Point3f& offset : offsets) offset *= scale;
    }
}

void makePointClouds(std::vector<ModelData>& models, std::vector<NodeData>& nodes) {
    for (ModelData& model : models) {
        model.normals.clear();
        model.faces.clear();
        model.uvMapping.clear();
        model.links.clear();
    }
    // With the links cleared, no node may still refer to a skin.
    for (NodeData& node : nodes) node.skin = -1;
}

}  // namespace

void saveStaticModel(MeshFormat format, const std::string& folder, std::vector<ModelData>& models,
                     std::vector<NodeData>& nodes, const BonesData& bonesData, const std::vector<Animation>& animations,
                     bool pointclouds, float scale) {
    if (models.empty()) return;
    if (!isSkeletal(format) && !models.front().links.empty()) bakePose(models.front(), nodes, bonesData);
    // Zero, a negative value or NaN leaves the scene unscaled.
    if (scale > 0.f && scale != 1.f) scaleScene(models, nodes, scale);
    if (pointclouds) makePointClouds(models, nodes);

    const std::string path = joinPath(folder, "model" + meshFormatToExtension(format));
    switch (format) {
        case MeshFormat::gltf:
        case MeshFormat::glb:
            checkWritten(saveAvatarGltf(path, joinPath(folder, "model.bin"), joinPath(folder, "animations.bin"), models,
                                        nodes, bonesData, animations),
                         path);
            return;
        case MeshFormat::fbx:
            try {
                exportSceneToFbx(path, models, nodes, bonesData, animations);
            } catch (const CheckFailure& failure) {
                // Adds the path to the failure; other exceptions pass through unchanged.
                VK_FATAL() << "cannot write " << path << ": " << failure.message();
            }
            return;
        default:
            break;
    }
    // Only the formats without a skeleton get here, and their file takes one model.
    VK_CHECK(models.size() == 1);
    const ModelData& model = models.front();
    // The image is not passed: the caller wrote it beside the model or left it in the library.
    const bool written = saveModel(path, &model.vertices, &model.normals, &model.faces, &model.uvMapping,
                                   model.textureName, nullptr, nullptr, nullptr, kUnitsMeters, false);
    // "model.bin" has no mesh writer: a bin scene is its textures and model information
    // alone, and its blendshape sets go apart as raw offsets.
    if (format != MeshFormat::bin) checkWritten(written, path);
}

}  // namespace velkora
