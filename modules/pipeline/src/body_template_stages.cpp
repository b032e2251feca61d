/*
 * Readies the full-body template and fits it to the head mesh. Preparation settles the gender,
 * loads the template, gives it its body shape and measures the eye colours; the fitting then finds
 * landmarks on the head mesh, takes the skin colour and moves the template's vertices while a
 * second thread paints its texture. The stages pass their results through PipelineState and rely
 * on this order. prepareBodyTemplate and fitBodyTemplate run one after the other, whereas
 * startBodyTemplate and fitBodyTemplateBesideBody form a pair that prepares the body on
 * state.bodyWorker beside the landmark and colour searches.
 */
#include "velkora/pipeline/body_template_stages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "template_image.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_classifiers.h"
#include "velkora/morph/body_shape.h"
#include "velkora/morph/color_estimation.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/model_transform.h"
#include "velkora/pipeline/body_shape_prediction.h"
#include "velkora/pipeline/custom_body_template.h"
#include "velkora/pipeline/eye_recoloring.h"
#include "velkora/pipeline/head_mesh_landmarks.h"
#include "velkora/pipeline/template_texturing.h"
#include "velkora/pipeline/worker_thread.h"

namespace velkora {
namespace {

// The version that leaves the loaded template unshaped; shapeBody skips both kinds of shaping for
// it.
constexpr int kNoBodyShape = 3;

bool hasNaN(const cv::Scalar& color) {
    return std::isnan(color[0]) || std::isnan(color[1]) || std::isnan(color[2]) || std::isnan(color[3]);
}

void buildPredictedBody(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar) {
    const BodyShapeParameters& body = state.bodyShapeParameters;
    VK_CHECK(body.gender >= BODY_GENDER_MALE && body.gender <= BODY_GENDER_NON_BINARY)
        << "the body's gender is settled before its shape, not " << body.gender;
    const BodyShapeCoefficients predicted = predictBodyShapeCoefficients(body, state.faceImage);

    // A non-binary body is the male one, without the refit against the male template.
    const bool nonBinary = body.gender == BODY_GENDER_NON_BINARY;
    BodyGender gender = nonBinary ? BODY_GENDER_MALE : BodyGender(body.gender);
    // The female set serves a female body alone; male and non-binary bodies both take the male
    // set.
    const std::vector<float>& used = body.gender == BODY_GENDER_FEMALE ? predicted.female : predicted.male;
    float scale = 1.f;
    buildBodyShape(state.alignedTemplateMesh, avatar.nodes, avatar.bonesData, used, gender, body.height, !nonBinary,
                   scale);

    avatar.modelInfo["scale"] = scale;
    if (parameters.model_info.body_shape_coeffs_10)
        for (float c : used) avatar.modelInfo["body_shape_coeffs_10"].append(c);
}

// Mean colour of the template texture over the sclera texels of its eye mask.
cv::Scalar templateScleraColor(const std::string& templateDir, const cv::Mat& texture) {
    VK_CHECK_EQ(texture.type(), CV_8UC3);
    VK_CHECK(texture.cols >= kEyesRegionSide && texture.rows >= kEyesRegionSide)
        << "the template texture must hold the 2048 x 2048 eye region, not " << texture.size();
    const cv::Mat eyesMask = loadTemplateEyesMask(templateDir);
    // Mask values strictly between 0 and 255 count as sclera: 128 is taken, while 0 and 255 are
    // left out.
    const cv::Mat sclera = (eyesMask > 0) & (eyesMask < 255);
    // cv::mean over an empty mask returns zeros, which would pass for a black sclera.
    VK_CHECK(cv::countNonZero(sclera) > 0) << "the template's eye mask has no sclera texels";
    cv::Scalar color = cv::mean(texture(cv::Rect(0, 0, kEyesRegionSide, kEyesRegionSide)), sclera);
    color[3] = 0;
    return color;
}

// The neighbourhood radius and minimum distance both deformation transfers of the fitting use.
std::array<float, 2> fittingParams(const PipelineState& state) {
    return {state.transformParameters.neighbourhoodRadius, state.transformParameters.minDistance};
}

}  // namespace

// Fills state.bodyShapeParameters, which the later body stages read instead of
// parameters.body_shape. For a mobile subtype the caller's settings are kept after screening;
// otherwise the version is forced to kNoBodyShape and the gender comes from the subtype.
void settleBodyGender(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar) {
    const TransformModelParameters& settings = state.transformParameters;
    BodyShapeParameters& body = state.bodyShapeParameters;
    body = parameters.body_shape;
    bool classify = false;
    if (settings.isMobileSubtype) {
        screenBodyMeasurements(body);
        // The classifier decides the gender only if it was left open and a shape is wanted; a
        // gender the caller chose is kept.
        classify = body.version != kNoBodyShape && body.gender == BODY_GENDER_AUTO;
    } else {
        body.version = kNoBodyShape;
        body.gender = settings.subtypeGender;
    }
    const bool writeGender = parameters.model_info.gender;
    // One classifier run can serve two purposes, writing to the model info and choosing the body's
    // gender; a null pointer is passed for the one not wanted. If only the first is wanted, the
    // body's gender stays as it was.
    if (writeGender || classify) {
        int code = BODY_GENDER_AUTO;
        classifyGender(state.photo, state.detectedLandmarks2d, writeGender ? &avatar.modelInfo : nullptr,
                       classify ? &code : nullptr);
        if (classify) body.gender = code;
    }
    body.resolveVersion();
}

void loadBodyTemplate(PipelineState& state, AvatarData& avatar) {
    namespace maps = resource_names::texture_maps;
    static const std::vector<std::string> kTextures = {maps::kMetallicMap, maps::kRoughnessMap, maps::kNormalMap,
                                                       maps::kClothMask, "texture_2"};
    loadFullBodyTemplate(state.templateDir, state.alignedTemplateMesh, avatar.bonesData, avatar.nodes, kTextures,
                         BodyGender(state.bodyShapeParameters.gender));
    // Kept before shapeBody moves the vertices, because the fitting needs the unshaped positions
    // beside the shaped ones.
    state.initialTemplateVertices = state.alignedTemplateMesh.vertices;
}

// A named custom template takes precedence over prediction; buildPredictedBody is then not called
// and writes no scale or coefficients to the model info.
void shapeBody(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar) {
    const BodyShapeParameters& body = state.bodyShapeParameters;
    if (body.version != kNoBodyShape) {
        if (!body.templateName.empty())
            applyCustomBodyTemplate(body.templateName, state.alignedTemplateMesh, avatar.bonesData, avatar.nodes);
        else
            buildPredictedBody(state, parameters, avatar);
    }
    // Copied after any shaping and before the fitting moves the mesh; with kNoBodyShape it equals
    // initialTemplateVertices.
    state.bodyTemplateVertices = state.alignedTemplateMesh.vertices;
}

// Measures the iris and sclera colours when parametric eyes or a model info item need them;
// otherwise the colours in the state stay untouched. The template must be loaded by now, since its
// texture supplies the fallback for the sclera.
void findEyeColors(PipelineState& state, const HeadPipelineParameters& parameters) {
    state.parametricEyes = parameters.parametric_eyes_texture;
    const ModelInfoRequests& items = parameters.model_info;
    if (!state.parametricEyes && !items.eye_sclera_color && !items.eye_iris_color) return;
    // Image and landmarks have to be switched together, because the landmarks are positions in
    // that one image.
    if (state.relight)
        estimateEyeColors(state.faceImage, state.faceLandmarks, &state.irisColor, &state.scleraColor);
    else
        estimateEyeColors(state.photo, state.detectedLandmarks2d, &state.irisColor, &state.scleraColor);

    // Closed eyes or a dark photo leave too few texels to measure; NaN would reach the
    // texture and "model.json".
    if (hasNaN(state.irisColor)) {
        LOG(WARNING) << "Too few iris texels seen; the eyes take the template's iris colour";
        state.irisColor = kTemplateIrisColor;
    }
    if (hasNaN(state.scleraColor)) {
        LOG(WARNING) << "Too few sclera texels seen; the eyes take the template's sclera colour";
        state.scleraColor = templateScleraColor(state.templateDir, state.alignedTemplateMesh.parametrization.texture);
    }
}

void prepareBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
                         const ProgressCallback& progress) {
    settleBodyGender(state, parameters, avatar);
    loadBodyTemplate(state, avatar);
    shapeBody(state, parameters, avatar);
    findEyeColors(state, parameters);
    startBlendingFactorisation(state);
    progress(0.55f);
}

void findHeadMeshLandmarks(PipelineState& state) {
    VK_CHECK(state.faceDetector && state.landmarkDetector) << "the run's detectors are not constructed";
    placeHeadMeshLandmarks(state.headMesh, *state.faceDetector, *state.landmarkDetector, state.headMeshLandmarks);
}

void findSkinColor(PipelineState& state) {
    VK_CHECK(state.landmarkDetector) << "the run's landmark detector is not constructed";
    const cv::Mat& texture = state.headTexture;
    VK_CHECK(!texture.empty()) << "no head texture";
    const int side = std::min(texture.cols, texture.rows);
    // The detector gets the largest centred square: a 2048 x 1024 texture gives side 1024 at x =
    // 512, y = 0.
    const cv::Rect box((texture.cols - side) / 2, (texture.rows - side) / 2, side, side);
    std::vector<cv::Point2f> points;
    state.landmarkDetector->detect(texture, box, points, false, true, true, true);
    state.skinColor = estimateSkinColor(texture, points);
}

void fitTemplateToHead(PipelineState& state) {
    const std::array<float, 2> params = fittingParams(state);
    // Moving the template out leaves state.nicpTemplate null, so the prepared work is used once
    // and a repeated call takes the path below. The local owner keeps it alive through
    // transformModel and frees it on return.
    if (const std::unique_ptr<PipelineState::PreparedNicpTemplate> prepared = std::move(state.nicpTemplate)) {
        if (prepared->failure) std::rethrow_exception(prepared->failure);
        transformModel(state.headMesh, state.headMeshLandmarks, prepared->nicp, state.alignedTemplateMesh,
                       params.data());
        return;
    }
    transformModel(state.headMesh, state.headMeshLandmarks, state.templateDir, state.initialTemplateVertices,
                   state.alignedTemplateMesh, params.data());
}

void paintTemplateTeeth(PipelineState& state, const HeadPipelineParameters& parameters) {
    const cv::Scalar& teeth = parameters.teeth_color;
    // NaN in one of the first three channels means that no teeth colour is applied, so the
    // template's own teeth remain.
    if (std::isnan(teeth[0]) || std::isnan(teeth[1]) || std::isnan(teeth[2])) return;
    const cv::Mat teethMask = templateImage(state.templateDir, resource_names::templates::kTeethMask);
    Mesh& alignedTemplateMesh = state.alignedTemplateMesh;
    VK_CHECK_EQ(teethMask.type(), CV_8UC1);
    VK_CHECK_EQ(teethMask.size(), alignedTemplateMesh.parametrization.texture.size());
    alignedTemplateMesh.parametrization.texture.setTo(teeth, teethMask);
}

namespace {

// The fitting moves the template's vertices only; the teeth, and `paintings` after them,
// work on its pixels meanwhile. A failure of the fitting wins, as in that order.
void fitAndPaintTemplate(PipelineState& state, const HeadPipelineParameters& parameters,
                         const ProgressCallback& progress, const std::function<void()>& paintings = {}) {
    WorkerThread painting;
    // The thread holds references to the arguments, so it has to be joined before this function
    // returns. `paintings` may be empty, and must not touch the vertices the fitting is moving.
    painting.start([&state, &parameters, &paintings] {
        paintTemplateTeeth(state, parameters);
        if (paintings) paintings();
    });
    fitTemplateToHead(state);
    painting.join();
    progress(0.65f);
}

}  // namespace

// Expects prepareBodyTemplate to have finished. The landmarks have to be found first, since the
// fitting aligns the template to them; without a prepared template in the state, the fitting works
// from the template folder.
void fitBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, const ProgressCallback& progress) {
    findHeadMeshLandmarks(state);
    findSkinColor(state);
    fitAndPaintTemplate(state, parameters, progress);
}

namespace {

// The fitting's template follows the shaped body alone, so the body's worker prepares it
// while the head's landmarks are searched; a failure is kept for the fitting, which reports it.
void prepareFittingTemplate(PipelineState& state) {
    auto prepared = std::make_unique<PipelineState::PreparedNicpTemplate>();
    try {
        prepared->nicp = prepareNicpTemplate(state.templateDir, state.initialTemplateVertices, state.alignedTemplateMesh,
                                             fittingParams(state).data());
    } catch (...) {
        // The pointer below is set in either case, so fitTemplateToHead finds the failure instead
        // of taking its other path.
        prepared->failure = std::current_exception();
    }
    state.nicpTemplate = std::move(prepared);
}

}  // namespace

// Starts the preparation on the body's worker. The references must stay valid, and the caller must
// leave the mesh and the avatar alone, until fitBodyTemplateBesideBody joins the worker. Progress
// is muted here, since that function reports 0.55 after the join.
void startBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar) {
    state.bodyWorker.start([&state, &parameters, &avatar] {
        prepareBodyTemplate(state, parameters, avatar, [](float) {});
        prepareFittingTemplate(state);
    });
}

void fitBodyTemplateBesideBody(PipelineState& state, const HeadPipelineParameters& parameters,
                               const ProgressCallback& progress, const std::function<void()>& paintings) {
    // Both searches read only the head mesh, the head texture and the detectors, which the
    // body's steps never touch; the body's steps spend most of their time on one core.
    std::exception_ptr searchFailure;
    try {
        findHeadMeshLandmarks(state);
        findSkinColor(state);
        // Their last use: the face detector's weights are a tenth of the run's memory.
        state.faceDetector.reset();
        // From here on findHeadMeshLandmarks and findSkinColor would fail their checks.
        state.landmarkDetector.reset();
    } catch (...) {
        // Held back until the worker is joined, because leaving earlier would unwind while the
        // worker may still be writing to the state.
        searchFailure = std::current_exception();
    }
    state.bodyWorker.join();
    progress(0.55f);
    if (searchFailure) std::rethrow_exception(searchFailure);
    fitAndPaintTemplate(state, parameters, progress, paintings);
}

void prepareAndFitBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
                               const ProgressCallback& progress) {
    startBodyTemplate(state, parameters, avatar);
    fitBodyTemplateBesideBody(state, parameters, progress);
}

}  // namespace velkora
