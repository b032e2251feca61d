/*
 * Installs the convolution and inner product hooks for the lifetime of a scope object, if AVX is
 * available, and clears them before stopping the fast ops state.
 */
#include "velkora/fastops/fast_ops_scope.h"

#include <glog/logging.h>
#include <opencv2/core.hpp>

#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/fastops/fast_convolution.h"
#include "velkora/fastops/inner_product.h"

namespace velkora {

FastOpsScope::FastOpsScope(bool trapFp) {
    resetFastOpsState(state_);
    if (!cv::checkHardwareSupport(CV_CPU_AVX)) {
        LOG(INFO) << "AVX support disabled, set_fast_ops disabled";
        return;
    }
    try {
        startFastOps(state_, trapFp);
        set_fast_ops(fastConvolution, fastInnerProductU8);
    } catch (...) {
        // A constructor that throws gets no destructor call, so a partial start is undone here.
        stopFastOps(state_);
        throw;
    }
    LOG(INFO) << "AVX support enabled, set_fast_ops enabled";
}

FastOpsScope::~FastOpsScope() {
    set_fast_ops(nullptr, nullptr);
    stopFastOps(state_);
}

}  // namespace velkora
