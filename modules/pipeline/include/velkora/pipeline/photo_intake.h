#pragma once
// The first stage of a run: the photograph from the run's input, at the working
// resolution and in sRGB.

#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// The photo's shorter side after intake, in pixels.
inline constexpr int kPhotoShorterSide = 960;

// Fills state.photo from the input's pixels (used as they are), else the file at
// widePath, else the file at path (EXIF orientation applied, an Adobe RGB or Display
// P3 profile converted to sRGB), scaled by 960 / its shorter side; and
// state.templateDir from the subtype. Reports 0.01 and returns 0. Input that cannot
// be read or decoded logs one ERROR and returns 13: "Cannot open the photo " with the
// path and the system's reason (missing, a folder, no permission), "Cannot decode the
// photo " with the path and why (empty, cut off, not an image, a size the decoder
// refuses), or pixels that are not 8-bit BGR.
int readPhoto(const PipelineInput& input, PipelineState& state, const HeadPipelineParameters& parameters,
              const ProgressCallback& progress);

}  // namespace velkora
