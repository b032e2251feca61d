#pragma once
// One run of the pipeline: a photograph in, the avatar record filled. The stages run
// in a fixed order on the calling thread, each reporting its share of the progress;
// the generated haircut is built on one worker thread meanwhile.

#include <string>

#include "velkora/dnn/dnn_manager.h"
#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/head_pipeline_parameters.h"
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

// Reads the computation parameters at parametersPath (a missing or unreadable file
// keeps the defaults) and runs the stages with a copy of progress.
int runHeadPipeline(DnnManager& dnnManager, const PipelineInput& input, const std::string& parametersPath,
                    const ProgressCallback& progress, AvatarData& avatar);

// Every stage in order, reporting 0 first and 1 last. Returns 0, 13 for a photograph
// that cannot be read, 14 when the head network fails, 26 when the face cannot be
// located; any other failure is an exception. On every way out the haircut worker is
// joined and the run's working state released before control returns. dnnManager is
// not used: every network is read through the registered store.
int runPipelineStages(DnnManager& dnnManager, const PipelineInput& input, const HeadPipelineParameters& parameters,
                      const ProgressCallback& progress, AvatarData& avatar);

}  // namespace velkora
