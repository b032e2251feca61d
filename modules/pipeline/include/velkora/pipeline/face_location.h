#pragma once
// Stages 2 to 4 of a run: the face and landmark detectors, the pipeline's identity in
// the model information, and the face with its 68 landmarks found in any of four
// orientations and cut out aligned, with the requested face edits.

#include <json/value.h>

#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// A face whose landmark quality is not above it is no face.
inline constexpr float kFaceQualityThreshold = 1.0f;

// Builds state.landmarkDetector and state.faceDetector from the store, side by side; logs
// INFO "constructors time: ". Reports 0.02 and returns 0. A detector that cannot be built
// (a missing or damaged resource) leaves both detectors unset and fails like a check
// (CheckFailure), logged at ERROR with the resource it names (the landmark detector's
// when both fail).
int constructDetectors(PipelineState& state, const ProgressCallback& progress);

// modelInfo "pipeline" = "body_0.3" and "pipeline_subtype" = the subtype's name.
void writePipelineIdentity(const HeadPipelineParameters& parameters, Json::Value& modelInfo);

// Finds the face and its 68 landmarks in state.photo (state.detectedLandmarks2d),
// aligns it onto the canonical template at the face image size (state.faceImage,
// state.faceLandmarks; state.outsideMask when lighting is to be enhanced or
// normalised, which sets state.relight) and applies the requested face edits,
// recording each requested edit's result under "remove_smile", "remove_glasses" or
// "remove_stubble". Logs INFO "from image 2 roi time: ". Reports 0.03 and returns 0.
// Any failure on the way (no face found included) logs an ERROR, releases the stage's
// images and both detectors and returns 26. Needs constructDetectors first.
int locateFace(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
               const ProgressCallback& progress);

}  // namespace velkora
