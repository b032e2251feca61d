#pragma once
// Test support: a photo taken through the run's own stages, in the run's order, up to
// the head mesh and the haircut worker's start, so that tests of later stages and of
// the demo networks see the head exactly as a run builds it.

#include <opencv2/core.hpp>

#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/face_location.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/head_prediction.h"
#include "velkora/pipeline/photo_intake.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora::testing {

// 0, or the code of the first stage that failed. The state's destruction joins the
// haircut worker, as a run's does.
inline int runHeadStages(const cv::Mat& photo, const HeadPipelineParameters& parameters, PipelineState& state,
                         AvatarData& avatar) {
    const ProgressCallback ignore = [](float) {};
    PipelineInput input;
    input.image = photo;
    if (const int code = readPhoto(input, state, parameters, ignore); code != 0) return code;
    if (const int code = constructDetectors(state, ignore); code != 0) return code;
    writePipelineIdentity(parameters, avatar.modelInfo);
    if (const int code = locateFace(state, parameters, avatar, ignore); code != 0) return code;
    return predictHead(state, parameters, ignore);
}

}  // namespace velkora::testing
