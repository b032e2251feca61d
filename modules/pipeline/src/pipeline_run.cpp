#include "velkora/pipeline/pipeline_run.h"

#include <memory>
#include <utility>

#include "velkora/faces/hair_segmentation.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/pipeline/avatar_finishing.h"
#include "velkora/pipeline/body_template_stages.h"
#include "velkora/pipeline/face_location.h"
#include "velkora/pipeline/head_network_inference.h"
#include "velkora/pipeline/head_prediction.h"
#include "velkora/pipeline/photo_intake.h"
#include "velkora/pipeline/template_texturing.h"

namespace velkora {

int runHeadPipeline(DnnManager& dnnManager, const PipelineInput& input, const std::string& parametersPath,
                    const ProgressCallback& progress, AvatarData& avatar) {
    const HeadPipelineParameters parameters(parametersPath);
    const ProgressCallback ownProgress = progress;
    return runPipelineStages(dnnManager, input, parameters, ownProgress, avatar);
}

int runPipelineStages(DnnManager&, const PipelineInput& input, const HeadPipelineParameters& parameters,
                      const ProgressCallback& progress, AvatarData& avatar) {
    progress(0.f);
    // Owned here, so that every return and every exception joins the haircut worker
    // (declared last in the state, it goes first) before the maps it reads are freed.
    const auto state = std::make_unique<PipelineState>();
    if (const int code = readPhoto(input, *state, parameters, progress); code != 0) return code;
    if (const int code = constructDetectors(*state, progress); code != 0) return code;
    // The head's networks are read while the face is found, which keeps few cores busy
    // (the head network for a turned head is not known yet; it is read where it is used).
    struct Preloading {
        Preloading() {
            preloadEngineNetworks(
                {hairSegmentationNetworkName(), headNetworkName(false), clothSegmentationNetworkName()});
        }
        ~Preloading() { dropPreloadedEngineNetworks(); }
    } preloading;
    writePipelineIdentity(parameters, avatar.modelInfo);
    if (const int code = locateFace(*state, parameters, avatar, progress); code != 0) return code;
    // The body's steps need the final face image only; they run beside the head's networks.
    const auto startBody = [&] { startBodyTemplate(*state, parameters, avatar); };
    if (const int code = predictHead(*state, parameters, progress, startBody); code != 0) return code;
    TemplateTexturing texturing;
    fitBodyTemplateBesideBody(*state, parameters, progress,
                              [&] {
                                  texturing = prepareTemplateTexturing(*state, parameters);
                                  classifyPhotoItems(*state, parameters);
                              });
    textureFittedTemplate(*state, std::move(texturing), progress);
    finishAvatar(*state, parameters, avatar, progress);
    return 0;
}

}  // namespace velkora
