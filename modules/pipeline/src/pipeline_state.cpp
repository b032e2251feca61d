/*
 * Derives the transform model's parameters from the pipeline subtype: female gives gender 2, male
 * 1, any other 0.
 */
#include "velkora/pipeline/pipeline_state.h"

namespace velkora {

TransformModelParameters makeTransformModelParameters(HeadPipelineSubtype subtype) {
    TransformModelParameters p;
    p.isMobileSubtype = subtype == HeadPipelineSubtype::mobile;
    p.subtypeGender = subtype == HeadPipelineSubtype::female ? 2 : subtype == HeadPipelineSubtype::male ? 1 : 0;
    return p;
}

}  // namespace velkora
