#pragma once
// Process-wide registry through which the fast-ops engine lends its convolution
// and 8-bit inner-product kernels to our network layers. Layers read
// externalKernelsOff when they are built and fetch the kernels when they run.

#include <cstddef>
#include <cstdint>

namespace velkora {

// Per-output-channel epilogue of a convolution; each array null or Cout long.
struct ConvKernelOutputParams {
    const float* reluSlopes;  // negative-side slopes; null: identity
    const float* bias;        // null: 0
    const float* scale;       // null: 1
    int32_t activationKind;   // <= 1 leaky ReLU, 2 ELU, 3 tanh, >= 4 none
};

// Depth blocking of packed weights (see gemmDriver).
struct ConvKernelBlocking {
    int32_t granule;      // 8 * kernel width * kernel height
    int32_t blockLength;  // column length of one packed block, 0 when not packed
};

// One single-image convolution. Flags bits 0-1: weight format (0 float rows,
// 1 packed float, 2 packed uint8 codes, 3 packed uint16 codes); bit 2 blocked
// input, bit 4 blocked output. padMode 1 is "valid", anything else "same".
using FastConvolutionKernel = void (*)(float* output, const float* input, const void* weights,
                                       size_t width, size_t height, size_t inputChannels,
                                       size_t outputChannels, size_t kernelWidth,
                                       size_t kernelHeight, size_t padWidth, size_t padHeight,
                                       int32_t padMode, size_t strideWidth, size_t strideHeight,
                                       const ConvKernelOutputParams* params, int32_t flags,
                                       const float* quantRange, const ConvKernelBlocking* blocking);

// output[i] = sum over j < rowLength of weights[i * rowLength + j] * vector[j].
using FastInnerProductKernel = void (*)(float* output, const uint8_t* weights, const float* vector,
                                        size_t rows, size_t rowLength);

// Non-zero while no kernels are registered.
extern int32_t externalKernelsOff;
extern FastConvolutionKernel fastConvolutionKernel;
extern FastInnerProductKernel fastInnerProductKernel;

// Registers both kernels when the processor has AVX; null kernels remove the
// registration. A pair with only one kernel registers nothing (layers call both
// without testing). Returns whether the processor has AVX. Main thread only, before
// the first network is built and after the last one has run.
bool set_fast_ops(FastConvolutionKernel convolution, FastInnerProductKernel innerProduct);

// The registered kernels for a layer that runs in kernel mode; raise the image
// library's assertion error, naming `function`, when none is registered.
FastConvolutionKernel requireFastConvolutionKernel(const char* function);
FastInnerProductKernel requireFastInnerProductKernel(const char* function);

namespace detail {
// set_fast_ops with the processor's answer given.
bool setFastOps(FastConvolutionKernel convolution, FastInnerProductKernel innerProduct, bool hasAvx);
}  // namespace detail

}  // namespace velkora
