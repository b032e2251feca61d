/*
 * Predicts the head: from the photo and its landmarks it finds the hair colour, evens the
 * lighting, decides on rotation correction, runs the head network and builds the textured head
 * mesh. The steps share one PipelineState, each reading what earlier ones left there, so
 * predictHead's order matters. The haircut worker is started from a hook in the middle of the map
 * prediction, while this thread goes on to the cloth mask and the mesh. A network failure code
 * goes back to the caller before the mesh steps.
 */
#include "velkora/pipeline/head_prediction.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "stage_timer.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/hair_segmentation.h"
#include "velkora/faces/relighting.h"
#include "velkora/faces/texture_stylization.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/morph/watermark.h"
#include "velkora/pipeline/hair_steps.h"
#include "velkora/pipeline/haircut_worker.h"
#include "velkora/pipeline/head_mesh.h"
#include "velkora/pipeline/head_network_inference.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// The network gives radii three times larger than the mesh's meters.
constexpr float kGeometryScale = 1.f / 3.f;
// Side of the image the cloth segmentation network reads.
constexpr int kClothSide = 256;

// Drops only these headers' hold on the pixels; another cv::Mat sharing the same buffer keeps it
// alive.
void release(std::initializer_list<cv::Mat*> maps) {
    for (cv::Mat* m : maps) m->release();
}

// The network's mask is enlarged back to the texture's size so that the two match pixel for pixel.
// It reads the bald texture before stylization and watermarks are applied to it.
void segmentCloth(PipelineState& state) {
    cv::Mat small, cloth;
    cv::resize(state.predictedBaldTexture, small, cv::Size(kClothSide, kClothSide), 0, 0, cv::INTER_LINEAR);
    runClothSegmentationNet(clothSegmentationNetworkName(), small, cloth);
    cv::resize(cloth, state.clothMask, state.predictedBaldTexture.size(), 0, 0, cv::INTER_LINEAR);
}

// Hair counts only where the mask reaches 1.0: a mask that peaks at 0.99 is a head without hair.
bool hasNoHair(const cv::Mat& hairMask) {
    cv::Mat full;
    cv::compare(hairMask, 1.0, full, cv::CMP_GE);
    return cv::countNonZero(full) == 0;
}

}  // namespace

std::string clothSegmentationNetworkName() {
    return joinPath(resource_names::deep_learning::kFolder, resource_names::deep_learning::kClothSegmentationNet);
}

// Must come before checkHeadRotation and inferHeadNetwork, which need the rotation threshold and
// the hair colour set here.
void findHairColor(PipelineState& state, const HeadPipelineParameters& parameters) {
    state.transformParameters = makeTransformModelParameters(parameters.pipeline_subtype);
    state.hairColor = segmentHairStep(state.photo, state.detectedLandmarks2d);
    const cv::Scalar& c = state.hairColor;
    const double norm = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    // A negative first channel or a nearly black colour means bald: (0, 0, 0, 0) has norm 0 and is
    // bald, (1, 0, 0, 0) has norm 1 and is not.
    state.bald = c[0] < 0 || norm < 1.0;
    // The eyebrow colour stands in only when the model info asks for a hair colour; the head still
    // counts as bald.
    if (state.bald && parameters.model_info.hair_color)
        state.hairColor = estimateEyebrowColor(state.photo, state.detectedLandmarks2d);
}

void removeFaceLighting(PipelineState& state, const HeadPipelineParameters& parameters) {
    if (!state.relight) return;
    const auto start = std::chrono::steady_clock::now();
    removeLighting(state.faceImage, parameters.normalize_lighting);
    // Filled after the relighting, so that the masked pixels end up exactly 127 whatever the
    // relighting made of them.
    if (!state.outsideMask.empty()) state.faceImage.setTo(cv::Scalar(127, 127, 127), state.outsideMask);
    LOG(INFO) << "Lighting removal time: " << secondsSince(start);
}

void checkHeadRotation(PipelineState& state) {
    const auto start = std::chrono::steady_clock::now();
    // Created on first use and kept in the state, so a later call with the same state reuses it.
    if (!state.rotationPredictor) state.rotationPredictor = std::make_unique<RotationAnglePredictor>();
    const float angle = state.rotationPredictor->predict(state.detectedLandmarks2d);
    LOG(INFO) << "Predicted angle of Y rotation: " << angle;
    // The sign is dropped, so a turn to either side counts; an angle equal to the threshold needs
    // no correction.
    state.rotationCorrection = std::fabs(angle) > state.transformParameters.rotationThreshold;
    if (state.rotationCorrection) LOG(INFO) << "Correction of the Y rotation should be applied";
    LOG(INFO) << "Y rotation checking time: " << secondsSince(start);
}

// Textures and masks must have the cylinder's texture size, geometries its geometry size. Later
// steps index these maps together, so a network with another layout is stopped here.
void checkPredictedMaps(const PipelineState& state, const HeadPipelineParameters& parameters) {
    // Named as the maps are, so that a failed check names the map.
    const cv::Mat& predictedHairTexture = state.predictedHairTexture;
    const cv::Mat& predictedFullGeometry = state.predictedFullGeometry;
    const cv::Mat& predictedBaldTexture = state.predictedBaldTexture;
    const cv::Mat& predictedBaldGeometry = state.predictedBaldGeometry;
    const cv::Mat& predictedHairMask = state.predictedHairMask;
    const cv::Mat& predictedHairMaskForHaircut = state.predictedHairMaskForHaircut;
    VK_CHECK_EQ(predictedHairTexture.size(), parameters.cylinderPipelineParameters.cylinderWithHatTextureImageSize);
    VK_CHECK_EQ(predictedFullGeometry.size(), parameters.cylinderPipelineParameters.cylinderWithHatGeometryImageSize);
    VK_CHECK_EQ(predictedBaldTexture.size(), parameters.cylinderPipelineParameters.cylinderWithHatTextureImageSize);
    VK_CHECK_EQ(predictedBaldGeometry.size(), parameters.cylinderPipelineParameters.cylinderWithHatGeometryImageSize);
    VK_CHECK_EQ(predictedHairMask.size(), parameters.cylinderPipelineParameters.cylinderWithHatTextureImageSize);
    VK_CHECK_EQ(predictedHairMaskForHaircut.size(),
                parameters.cylinderPipelineParameters.cylinderWithHatTextureImageSize);
    VK_CHECK_EQ(predictedHairTexture.type(), CV_8UC3);
    VK_CHECK_EQ(predictedFullGeometry.type(), CV_32FC1);
    VK_CHECK_EQ(predictedBaldTexture.type(), CV_8UC3);
    VK_CHECK_EQ(predictedBaldGeometry.type(), CV_32FC1);
    VK_CHECK_EQ(predictedHairMask.type(), CV_32FC1);
    VK_CHECK_EQ(predictedHairMaskForHaircut.type(), CV_32FC1);
}

// Returns the network's failure code without calling hairMapsReady, so no worker starts on maps
// that were not made. On success the hook runs once the maps are checked and scaled.
int predictHeadMaps(PipelineState& state, const HeadPipelineParameters& parameters,
                    const std::function<void()>& hairMapsReady) {
    const auto start = std::chrono::steady_clock::now();
    const int code = inferHeadNetwork(state.faceImage, state.hairColor, state.rotationCorrection,
                                      state.predictedHairTexture, state.predictedFullGeometry,
                                      state.predictedBaldTexture, state.predictedBaldGeometry,
                                      state.predictedHairMask, state.predictedHairMaskForHaircut);
    if (code != 0) return code;
    checkPredictedMaps(state, parameters);
    // A hair colour was found, yet the mask shows no hair. The flag is corrected before the hook,
    // so the haircut worker starts with the final answer.
    if (!state.bald && hasNoHair(state.predictedHairMask)) {
        LOG(WARNING) << "Empty hair mask!";
        state.bald = true;
    }
    // The worker reads the geometries, so both must be in meters before the hook: a radius of 0.3
    // from the network becomes 0.1. Depth -1 keeps the float type.
    state.predictedFullGeometry.convertTo(state.predictedFullGeometry, -1, double(kGeometryScale));
    state.predictedBaldGeometry.convertTo(state.predictedBaldGeometry, -1, double(kGeometryScale));
    if (hairMapsReady) hairMapsReady();
    // The cloth mask is the head mesh's alone.
    segmentCloth(state);
    LOG(INFO) << "dl time with overhead: " << secondsSince(start) << "s";
    return 0;
}

// These assignments share pixels with the predicted bald maps, so an in-place change to
// headTexture shows in predictedBaldTexture too.
void chooseHeadImages(PipelineState& state, const HeadPipelineParameters& parameters) {
    state.headGeometry = state.predictedBaldGeometry;
    state.headTexture = state.predictedBaldTexture;
    if (state.bald)
        release({&state.predictedHairTexture, &state.predictedFullGeometry, &state.predictedHairMask,
                 &state.predictedHairMaskForHaircut});
    if (parameters.slightly_cartoonish_texture) {
        const cv::Rect whole(0, 0, state.headTexture.cols, state.headTexture.rows);
        stylizeTexture(state.headTexture, &whole);
    }
}

// Runs after the stylization, which would otherwise alter the marks. An empty list stamps from the
// watermark folder itself; otherwise the named marks go onto the same texture one after another,
// in list order.
void stampHeadWatermarks(PipelineState& state, const HeadPipelineParameters& parameters) {
    if (!parameters.with_watermarks) return;
    const char* folder = resource_names::watermarks::kFolder;
    if (parameters.watermarks.empty()) {
        stampWatermark(state.headTexture, folder);
        return;
    }
    for (const std::string& name : parameters.watermarks) stampWatermark(state.headTexture, joinPath(folder, name));
}

void buildPredictedHeadMesh(PipelineState& state, const HeadPipelineParameters& parameters) {
    cv::Point2d fillBandCenter;
    buildHeadMesh(state.headTexture, state.headGeometry, state.headMesh, &fillBandCenter, &state.textureRect,
                  parameters.cylinderPipelineParameters, false, false, false, std::numeric_limits<size_t>::max(),
                  true, state.clothMask);
    state.fillBandCenter = cv::Vec2d(fillBandCenter.x, fillBandCenter.y);
    // The mesh now holds the shape, so both maps can go; headTexture is kept.
    release({&state.headGeometry, &state.clothMask});
}

// The progress callback is called without a test and must be callable, while faceImageFinal may be
// empty. That hook runs right after the relighting, the last step here that changes the face
// image.
int predictHead(PipelineState& state, const HeadPipelineParameters& parameters, const ProgressCallback& progress,
                const std::function<void()>& faceImageFinal) {
    findHairColor(state, parameters);
    progress(0.05f);
    removeFaceLighting(state, parameters);
    if (faceImageFinal) faceImageFinal();
    checkHeadRotation(state);
    // The haircut worker reads the hair maps and the geometries alone: it starts before the
    // cloth mask and the head mesh.
    const int code = predictHeadMaps(state, parameters, [&] { startHaircutWorker(state, parameters); });
    // Progress stays at 0.05 when the network fails, and the state has no head mesh from this run.
    if (code != 0) return code;
    progress(0.5f);
    chooseHeadImages(state, parameters);
    progress(0.51f);
    stampHeadWatermarks(state, parameters);
    progress(0.52f);
    buildPredictedHeadMesh(state, parameters);
    progress(0.53f);
    progress(0.54f);
    return 0;
}

}  // namespace velkora
