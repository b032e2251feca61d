/*
 * Finishes a run by turning the textured mesh in the working state into the avatar record: body
 * model, height scale, generated haircut and the requested facts about the person. finishAvatar
 * fixes the order, and storeBodyModel is its turning point: before it the geometry is in
 * state.headMesh, after it in avatar.bodyModel, which the height, haircut and landmark steps read.
 * The haircut job is joined before its mesh is fitted, the texture blending before eyes are
 * painted or else at the end. classifyPhotoItems stands outside this chain and leaves its result
 * or exception in state.photoItems for writeModelInformation.
 */
#include "velkora/pipeline/avatar_finishing.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>

#include <glog/logging.h>

#include "velkora/core/resource_names.h"
#include "velkora/faces/face_classifiers.h"
#include "velkora/morph/blendshape_transfer.h"
#include "velkora/morph/deformation_transfer.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/model_info.h"
#include "velkora/morph/regularization.h"
#include "velkora/morph/skeleton.h"
#include "velkora/pipeline/eye_recoloring.h"
#include "velkora/pipeline/haircut_worker.h"
#include "velkora/pipeline/model_data_handover.h"
#include "velkora/pipeline/template_texturing.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// Weight of the smoothness of the offsets from the template.
constexpr float kRegularizationWeight = 1e-6f;
// The haircut follows the body from the template it was fitted on.
constexpr float kHaircutEdgeWeight = 1e-5f;
constexpr float kHaircutLinkDistance = 0.01f;
constexpr float kHaircutMinDistance = 1e-4f;
// Clearance of the haircut over the body, and how far out it is looked for.
constexpr float kHaircutClearance = 0.001f;
constexpr float kHaircutReach = 0.01f;

}  // namespace

// Shape modifications go in before the smoothing, so the offsets from bodyTemplateVertices that
// are smoothed already include them. Both work on headMesh in place, hence before storeBodyModel
// takes it.
void regularizeAvatarMesh(PipelineState& state, const HeadPipelineParameters& parameters) {
    Mesh& mesh = state.headMesh;
    if (!parameters.shape_modifications.empty()) {
        LOG(INFO) << "Applying shape modifications...";
        applyShapeModifications(mesh.vertices, mesh.faces, state.bodyTemplateVertices,
                                resource_names::shape_modifications::kFolder, parameters.shape_modifications);
        LOG(INFO) << "done.";
    }
    LOG(INFO) << "Regularizing mesh...";
    regularizeVertices(state.bodyTemplateVertices, mesh.vertices, mesh.verticesWeights, mesh.faces, 0,
                       kRegularizationWeight, state.transformParameters.neighbourhoodRadius,
                       state.transformParameters.minDistance);
    LOG(INFO) << "done.";
}

void recolorAvatarEyes(PipelineState& state, const HeadPipelineParameters& parameters) {
    // Without parametric eyes nothing waits here, and the blending may run on until finishAvatar
    // joins it.
    if (!state.parametricEyes) return;
    joinTemplateBlending(state);  // the eyes are painted over the blended texture
    LOG(INFO) << "Recoloring eyes...";
    recolorEyes(state.templateDir, parameters, state.headMesh.parametrization.texture, state.scleraColor,
                state.irisColor);
    LOG(INFO) << "done.";
}

void storeBodyModel(PipelineState& state, AvatarData& avatar) {
    ModelData& body = avatar.bodyModel;
    moveMeshIntoModelData(body, state.headMesh);
    body.textureName = resource_names::export_files::kModelTexture;
    // meetRequestedHeight poses the body with these links, so they must be set before it runs.
    body.links = avatar.bonesData.links;
    std::map<std::string, cv::Mat> byFileName;
    // Keys become file names, "normal_map" turning into "normal_map.png". Assigning a cv::Mat
    // shares its pixels, so what a blending still running writes also reaches these entries.
    for (auto& entry : body.additionalTextures) byFileName[entry.first + ".png"] = entry.second;
    body.additionalTextures.swap(byFileName);
}

// Sets "scale" so that the posed body's extent along y comes out at the requested height: a height
// of 1.8 over y from -0.1 to 1.5 gives 1.8 / 1.6 = 1.125. A height that is zero, negative or NaN,
// or a record without "scale", changes nothing.
void meetRequestedHeight(const PipelineState& state, AvatarData& avatar) {
    const float height = state.bodyShapeParameters.height;
    Json::Value& info = avatar.modelInfo;
    if (!(height > 0.f) || !info.isObject() || !info.isMember("scale")) return;
    // The body as the export shows it: in its rest pose, before the scale.
    const ModelData& body = avatar.bodyModel;
    // A copy is posed, because the stored vertices must stay unposed for the skeleton to act on
    // them.
    std::vector<cv::Point3f> posed = body.vertices;
    if (!body.links.empty()) skinVertices(computeSkinningMatrices(avatar.nodes), body.links, avatar.bonesData.joints, posed);
    float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
    for (const cv::Point3f& p : posed) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
    }
    // Also true without vertices, when low and high keep their starting values; the old scale then
    // stays.
    if (!(high > low)) return;
    const float scale = height / (high - low);
    LOG(INFO) << "body scale for the requested height: " << scale << " (built for " << info["scale"].asFloat()
              << ")";
    info["scale"] = scale;
}

void fitGeneratedHaircut(PipelineState& state, AvatarData& avatar) {
    // The worker writes hairMesh until this join, which comes before the bald test so that no job
    // is left running.
    joinHaircutWorker(state);
    if (state.bald) return;
    const ModelData& body = avatar.bodyModel;
    Mesh& hair = state.hairMesh;
    // body.faces indexes both the kept template vertices and the body's, so the two lists must
    // still match vertex for vertex.
    transferDeformation(state.hairTemplateVertices, body.faces, body.vertices, hair.vertices, hair.faces, true,
                        kHaircutEdgeWeight, kHaircutLinkDistance, 0.f, kHaircutMinDistance, 0.f, 0.f);
    // Runs after the transfer, since following the body can itself push hair below the skin.
    removeMeshIntersections(body.vertices, body.faces, hair.vertices, hair.faces, kHaircutClearance, kHaircutReach);
    namespace names = resource_names::haircuts;
    ModelData haircut;
    moveMeshIntoModelData(haircut, hair);
    haircut.textureName = joinPath(names::kFolder, std::string(names::kGenerated) + ".png");
    avatar.haircuts[names::kGenerated] = std::move(haircut);
}

// A failed classification does not throw here: photoItems is set either way, non-null meaning the
// attempt was made. If race throws, age is not tried.
void classifyPhotoItems(PipelineState& state, const HeadPipelineParameters& parameters) {
    auto ahead = std::make_unique<PipelineState::PhotoItems>();
    try {
        if (parameters.model_info.race) classifyRace(state.photo, state.detectedLandmarks2d, ahead->items);
        if (parameters.model_info.age) classifyAge(state.photo, state.detectedLandmarks2d, ahead->items);
    } catch (...) {
        ahead->failure = std::current_exception();  // reported where the items are written
    }
    state.photoItems = std::move(ahead);
}

void writeModelInformation(const PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar) {
    const ModelInfoRequests& asked = parameters.model_info;
    Json::Value& info = avatar.modelInfo;
    if (asked.facial_landmarks_68) {
        std::vector<cv::Point3f> landmarks;
        computeTemplateLandmarks(avatar.bodyModel.vertices, avatar.bodyModel.faces, landmarks);
        landmarksToJson(info, landmarks);
    }
    if (state.photoItems) {
        // Rethrown before any item is copied, so a half-filled result never reaches the record.
        if (state.photoItems->failure) std::rethrow_exception(state.photoItems->failure);
        const Json::Value& items = state.photoItems->items;
        for (const std::string& key : items.getMemberNames()) info[key] = items[key];
    } else {
        if (asked.race) classifyRace(state.photo, state.detectedLandmarks2d, info);
        if (asked.age) classifyAge(state.photo, state.detectedLandmarks2d, info);
    }
    if (asked.hair_color) colorToJson(info["hair_color"], state.hairColor);
    if (asked.eye_iris_color) colorToJson(info["eye_iris_color"], state.irisColor);
    if (asked.eye_sclera_color) colorToJson(info["eye_sclera_color"], state.scleraColor);
    if (asked.skin_color) colorToJson(info["skin_color"], state.skinColor);
}

void finishAvatar(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
                  const ProgressCallback& progress) {
    regularizeAvatarMesh(state, parameters);
    progress(0.74f);
    recolorAvatarEyes(state, parameters);
    storeBodyModel(state, avatar);
    meetRequestedHeight(state, avatar);
    progress(0.85f);
    fitGeneratedHaircut(state, avatar);
    progress(0.95f);
    writeModelInformation(state, parameters, avatar);
    // Rethrows a blending failure before completion is reported; does nothing if the eye step has
    // already joined the job.
    joinTemplateBlending(state);
    progress(1.f);
}

}  // namespace velkora
