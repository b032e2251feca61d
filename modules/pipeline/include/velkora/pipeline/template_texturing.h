#pragma once
// Texturing of the fitted full-body template: its skin brought to the photograph's
// skin tone, the head mesh's texture carried into its layout and blended with it away
// from clothing, vertex weights lowered near clothing, ambient occlusion, and the
// textured template made the avatar's mesh.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/faces/texture_blending.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// Label of the template mask: texels that keep the template's own texture.
inline constexpr unsigned char kKeepTemplateLabel = 85;
// Label of the eye texels that the parametric eyes give back to the template.
inline constexpr unsigned char kEyeLabel = 170;

// What the texturing stages load and hand on to each other.
struct TemplateTexturing {
    cv::Mat templateMask;              // CV_8UC1 labels of the atlas
    cv::Mat ambientOcclusion;          // CV_8UC3 factors of the atlas
    cv::Mat recoloredTemplateTexture;  // the template texture after the skin tone
    cv::Mat normalMapBeforeTransfer;   // the template's "normal_map" before the transfer
    std::vector<size_t> uvFaces;       // rasterizeUvFaces of the template; empty: not yet
};

// Where the skin colour lies between the light and the dark reference colour along
// their axis, clamped to [0, 1].
float skinToneWeight(const cv::Scalar& skinColor, const cv::Scalar& lightSkinColor, const cv::Scalar& darkSkinColor);

// Distance (CV_32FC1) of every texel to the nearest clothing texel (cloth mask >= 128).
cv::Mat distanceFromCloth(const cv::Mat& clothMask);

// In the left half (the head's) of the blending mask, texels within 32 texels of clothing
// get 0, rising to the mask's own value from 48 texels on.
void limitBlendingNearCloth(cv::Mat& blendingMask, const cv::Mat& clothDistance);

// Vertices whose texture position lies within 64 texels of clothing (ring 0), and the
// three rings of edge neighbours around them, get weights of at most 0, 0.001, 0.01, 0.1.
void lowerWeightsNearCloth(Mesh& mesh, const cv::Mat& clothDistance);

// The blending system of the template's own skin blending mask and seams. The system
// depends on the template alone unless clothing limits the mask, which few photos do, so
// it is factorised beside the stages that shape and fit the template.
struct PrefactorisedBlending {
    UvSeams seams;
    cv::Mat mask;     // CV_8UC1, the template's skin blending mask
    cv::Mat weights;  // CV_32FC1 mask / 255, which the system borrows
    std::unique_ptr<TextureBlendingSystem> system;
};

// Reads the loaded template's skin blending mask and finds the seams of its UV layout,
// then starts factorising their blending system on state.prefactorisingWorker;
// blendTemplateTexture and textureTemplate take that mask, and use the system when
// clothing leaves the mask as it is. A mask that cannot be read or does not fit the
// texture starts nothing. The template's faces and UVs must not change afterwards.
void startBlendingFactorisation(PipelineState& state);

// The stages, in order:
// unless bald, the template's vertices kept for the haircut;
void keepHaircutTemplateVertices(PipelineState& state);
// the template mask (eye labels given to the template with parametric eyes) and the
// ambient-occlusion image;
TemplateTexturing loadTemplateMasks(const PipelineState& state);
// skin-tone blend of "texture_2" into the template texture, stylization on request,
// colour transfer of the skin, "texture_2" removed;
void matchTemplateSkinTone(PipelineState& state, const HeadPipelineParameters& parameters,
                           TemplateTexturing& texturing);
// the head mesh's textures carried into the template wherever the label is not 85;
void transferHeadTexture(PipelineState& state, TemplateTexturing& texturing);
// the skin blending mask limited near clothing, weights lowered near clothing,
// "cloth_mask" removed, and the texture and normal map blended with their templates;
void blendTemplateTexture(PipelineState& state, TemplateTexturing& texturing);
// ambient occlusion, then headMesh becomes the textured template and the old head goes.
void finishTemplateTexture(PipelineState& state, const TemplateTexturing& texturing);

// All of them, reporting 0.66, 0.67, 0.68, 0.7, 0.71 and 0.72 after each; the blending
// and the ambient occlusion of the textures' pixels go on beside the caller's next
// stages until joinTemplateBlending, and nothing may read or write those pixels before.
void textureTemplate(PipelineState& state, const HeadPipelineParameters& parameters,
                     const ProgressCallback& progress);
// The masks, the skin tone (loadTemplateMasks, matchTemplateSkinTone) and the texels of
// the template's UV faces, which read the template's UVs and read and write its pixels
// alone: a run prepares them beside the fitting.
TemplateTexturing prepareTemplateTexturing(PipelineState& state, const HeadPipelineParameters& parameters);
// textureTemplate with the masks and skin tone prepared: the same stages and reports.
void textureFittedTemplate(PipelineState& state, TemplateTexturing prepared, const ProgressCallback& progress);
// Waits for the blending textureTemplate left running and rethrows what it threw; does
// nothing when none runs.
void joinTemplateBlending(PipelineState& state);

}  // namespace velkora
