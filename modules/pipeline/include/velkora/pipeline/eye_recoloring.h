#pragma once
// Tinting the template's own eyes on the avatar texture: the iris texels are shifted
// from the template's iris colour towards a target iris colour, the sclera texels
// blended towards a target sclera colour.

#include <string>

#include <opencv2/core.hpp>

#include "velkora/pipeline/head_pipeline_parameters.h"

namespace velkora {

// Side of the texture's top-left square that holds the template eyes.
inline constexpr int kEyesRegionSide = 2048;

// Iris colour (B, G, R, A) of the template eyes.
inline const cv::Scalar kTemplateIrisColor(38.25, 38.25, 41.38, 0);

// The template's eye mask, templateDir/"template_eyes_mask.png": 8-bit, 2048 x 2048,
// 0 no eye, 255 iris, other values sclera. Missing or malformed fails a check.
cv::Mat loadTemplateEyesMask(const std::string& templateDir);

// Recolours the top-left 2048 x 2048 region of `texture` (8-bit BGR, changed in place)
// under the mask templateDir/"template_eyes_mask.png" (0: no eye, 255: iris, other m:
// sclera, keeping m / 255 of the texel). The targets are the parameters'
// eye_iris_color and eye_sclera_color when set, else the estimates brightened to at
// least 0.5 (iris) and 0.75 (sclera) of full value. A black estimate logs a WARNING:
// the iris then aims at the template's own colour and the sclera stays unblended.
// A missing or malformed mask or a texture too small fails a check.
void recolorEyes(const std::string& templateDir, const HeadPipelineParameters& parameters, cv::Mat& texture,
                 const cv::Scalar& scleraEstimate, const cv::Scalar& irisEstimate);

}  // namespace velkora
