#pragma once
// The body stages of a run, from the body's gender to the template fitted onto the
// generated head: each works on the run's state and may be called alone (tests), and
// prepareBodyTemplate and fitBodyTemplate (or startBodyTemplate and
// fitBodyTemplateBesideBody, as a run does) run them in the run's order with their
// progress reports. They run while the haircut worker may run, and touch none of its
// maps.

#include <functional>

#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// state.bodyShapeParameters from the request: for "mobile" its body-shape group with
// the measurements screened (screenBodyMeasurements), for "female" and "male" version
// 3 (no body shape) and the subtype's gender. The photo's gender is classified when the
// item "gender" is asked for (written into the model information) or when "mobile"
// needs it (gender "auto"); then the version is resolved.
void settleBodyGender(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar);

// The subtype's full-body template of state.templateDir with its additional textures
// into state.alignedTemplateMesh, the avatar's bones and nodes; initialTemplateVertices.
void loadBodyTemplate(PipelineState& state, AvatarData& avatar);

// Unless the version is 3: the custom template when one is named, else the predicted
// body shape, with "scale" (and "body_shape_coeffs_10" when asked for) in the model
// information. Then bodyTemplateVertices.
void shapeBody(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar);

// parametricEyes, and the iris and sclera colours when the parametric eyes or either
// colour item are asked for. A colour the photo shows too little of to measure is the
// template's own (kTemplateIrisColor, the mean of the template's sclera texels), with a
// WARNING.
void findEyeColors(PipelineState& state, const HeadPipelineParameters& parameters);

// The four steps above in order, then the blending's factorisation started
// (startBlendingFactorisation) and the progress report 0.55.
void prepareBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
                         const ProgressCallback& progress);

// headMeshLandmarks: the 68 landmarks found on a rendering of headMesh.
void findHeadMeshLandmarks(PipelineState& state);

// skinColor: the median skin colour of headTexture inside the face that the landmark
// detector finds in its centred square.
void findSkinColor(PipelineState& state);

// Fits alignedTemplateMesh onto headMesh by the head's landmarks (transformModel).
void fitTemplateToHead(PipelineState& state);

// When the request's teeth colour is set (no NaN among blue, green, red): every texel of
// the template texture under templateDir/"template_teeth_mask.png" (8-bit, the
// texture's size, else a failed check) takes that colour.
void paintTemplateTeeth(PipelineState& state, const HeadPipelineParameters& parameters);

// The four steps above in order, then the progress report 0.65.
void fitBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, const ProgressCallback& progress);

// Starts the body's steps (prepareBodyTemplate, without its progress report) on
// state.bodyWorker. They read the photo, the face image and their landmarks, and write
// the body's and the template's fields of the state and the avatar, which nothing else
// touches until fitBodyTemplateBesideBody.
void startBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar);

// The head mesh's landmarks and the skin colour found on this thread while the body's
// steps run (the detectors are released after them), the body's steps joined with the
// progress report 0.55, then the fitting as in fitBodyTemplate (0.65), with the teeth and
// then `paintings` (when given: work on the template's pixels alone) on a second thread
// beside the fitting, which moves its vertices alone. Same results as prepareBodyTemplate
// then fitBodyTemplate; a failure of the body's steps wins over one of the landmark
// search, and one of the fitting over one of the paintings, as in that order.
void fitBodyTemplateBesideBody(PipelineState& state, const HeadPipelineParameters& parameters,
                               const ProgressCallback& progress, const std::function<void()>& paintings = {});

// startBodyTemplate then fitBodyTemplateBesideBody.
void prepareAndFitBodyTemplate(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
                               const ProgressCallback& progress);

}  // namespace velkora
