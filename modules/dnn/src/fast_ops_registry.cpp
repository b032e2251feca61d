#include "velkora/dnn/fast_ops_registry.h"

#include <opencv2/core.hpp>

#include "velkora/core/cv_error.h"

namespace velkora {

int32_t externalKernelsOff = 1;
FastConvolutionKernel fastConvolutionKernel = nullptr;
FastInnerProductKernel fastInnerProductKernel = nullptr;

namespace detail {

bool setFastOps(FastConvolutionKernel convolution, FastInnerProductKernel innerProduct, bool hasAvx) {
    if (convolution && innerProduct) {
        if (hasAvx) {
            fastConvolutionKernel = convolution;
            fastInnerProductKernel = innerProduct;
            externalKernelsOff = 0;
        }
    } else {
        fastConvolutionKernel = nullptr;
        fastInnerProductKernel = nullptr;
        externalKernelsOff = 1;
    }
    return hasAvx;
}

}  // namespace detail

bool set_fast_ops(FastConvolutionKernel convolution, FastInnerProductKernel innerProduct) {
    return detail::setFastOps(convolution, innerProduct, cv::checkHardwareSupport(CV_CPU_AVX));
}

FastConvolutionKernel requireFastConvolutionKernel(const char* function) {
    VK_CV_ASSERT(fastConvolutionKernel != nullptr, function);
    return fastConvolutionKernel;
}

FastInnerProductKernel requireFastInnerProductKernel(const char* function) {
    VK_CV_ASSERT(fastInnerProductKernel != nullptr, function);
    return fastInnerProductKernel;
}

}  // namespace velkora
