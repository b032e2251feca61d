#pragma once
// The head stages of a run, from the hair colour to the start of the haircut worker:
// each works on the run's state and may be called alone (tests), and predictHead runs
// them in the run's order with its progress reports.

#include <functional>
#include <string>

#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// The fitting settings of the subtype, the hair colour of the photograph and whether
// the avatar is bald; a bald avatar asked for its hair colour gets the eyebrow colour.
void findHairColor(PipelineState& state, const HeadPipelineParameters& parameters);

// With state.relight only: evens out the face image's lighting and paints what lies
// outside the photograph grey (127).
void removeFaceLighting(PipelineState& state, const HeadPipelineParameters& parameters);

// Predicts the head's turn about the vertical axis; state.rotationCorrection is set
// when it exceeds the settings' threshold.
void checkHeadRotation(PipelineState& state);

// The store name of the cloth segmentation network predictHeadMaps runs on the bald texture.
std::string clothSegmentationNetworkName();

// The head network, the checks of the six maps, the empty-hair test, the geometry scale,
// `hairMapsReady` (when given) and the cloth mask. Returns 0, or the head network's
// failure code.
int predictHeadMaps(PipelineState& state, const HeadPipelineParameters& parameters,
                    const std::function<void()>& hairMapsReady = {});

// Sizes, then types, of the six predicted maps; a failed check throws.
void checkPredictedMaps(const PipelineState& state, const HeadPipelineParameters& parameters);

// The head's texture and geometry from the bald predictions (hair maps released when
// bald), stylized on request.
void chooseHeadImages(PipelineState& state, const HeadPipelineParameters& parameters);

// With with_watermarks: one stamp from "watermarks", or one per listed name in order.
void stampHeadWatermarks(PipelineState& state, const HeadPipelineParameters& parameters);

// headMesh, fillBandCenter and textureRect from the head images and the cloth mask,
// which are released afterwards.
void buildPredictedHeadMesh(PipelineState& state, const HeadPipelineParameters& parameters);

// All of the above in order, with startHaircutWorker once the hair maps are ready (before
// the cloth mask), reporting 0.05 after the hair colour, 0.5 after the maps, 0.51, 0.52,
// 0.53 after the head images, watermarks and head mesh, and 0.54 (also when bald).
// `faceImageFinal`, when given, is called once the face image is final (after the
// lighting's removal), before the head network; the stages after it only read the face
// image, the photo and their landmarks. Returns 0, or the head network's failure code
// (14) with nothing reported after 0.05.
int predictHead(PipelineState& state, const HeadPipelineParameters& parameters, const ProgressCallback& progress,
                const std::function<void()>& faceImageFinal = {});

}  // namespace velkora
