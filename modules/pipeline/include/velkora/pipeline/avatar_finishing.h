#pragma once
// The last stages of a run: the textured avatar mesh reshaped on request and regularised
// against the template, handed over as the avatar's body model, the generated haircut
// joined and fitted to it, and the requested model information written.

#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// The requested shape modifications, then the regularisation of the avatar mesh
// (state.headMesh) against the body template.
void regularizeAvatarMesh(PipelineState& state, const HeadPipelineParameters& parameters);

// With parametric eyes: the template's eyes on the avatar texture recoloured towards the
// requested or estimated iris and sclera colours.
void recolorAvatarEyes(PipelineState& state, const HeadPipelineParameters& parameters);

// Moves the avatar mesh into avatar.bodyModel: texture "model.jpg", the template's bone
// links, additional textures keyed by their file names (".png").
void storeBodyModel(PipelineState& state, AvatarData& avatar);

// With a requested height and a predicted body: "scale" of the model information made
// to bring the body model, in its rest pose, to that height. The scale the body was
// built with misses it once the template is fitted to the head (which resizes the body
// with the head) and posed (the female rest pose lifts the heels).
void meetRequestedHeight(const PipelineState& state, AvatarData& avatar);

// Unless bald: joins the haircut worker (rethrowing its failure) and fits its mesh to the
// body model as the haircut "generated"; an empty haircut leaves the avatar bald.
void fitGeneratedHaircut(PipelineState& state, AvatarData& avatar);

// The race and age items asked for, classified from the photo into state.photoItems,
// which writeModelInformation then takes (and rethrows a failure kept there): they read
// the photo and its landmarks alone, so a run classifies them beside the fitting.
void classifyPhotoItems(PipelineState& state, const HeadPipelineParameters& parameters);

// The requested landmarks, race, age (classified here unless classifyPhotoItems did) and
// colours into avatar.modelInfo.
void writeModelInformation(const PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar);

// All of them in order, reporting 0.74, 0.85, 0.95 and 1; the template's blending is
// joined before the eyes are recoloured, and at the latest before 1.
void finishAvatar(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
                  const ProgressCallback& progress);

}  // namespace velkora
