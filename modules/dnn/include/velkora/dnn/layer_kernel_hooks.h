#pragma once
// The kernels that the extended network layers call in kernel mode. The fast-ops
// engine installs them; while none are installed every layer takes the library path.
#include <cstdint>

namespace velkora {

// One whole-sample convolution, sizes as the layer computed them.
struct ConvKernelCall {
    float* output = nullptr;          // outChannels planes, contiguous
    const float* input = nullptr;     // inChannels planes of height x width
    const void* weights = nullptr;    // blob 0's data in the storage format of `format`
    std::uint64_t width = 0, height = 0, inChannels = 0, outChannels = 0;
    std::uint64_t kernelW = 0, kernelH = 0, padW = 0, padH = 0;
    std::int32_t padMode = 0;         // 1 valid, 0 same or explicit pads
    std::uint64_t strideW = 0, strideH = 0;
    const float* reluSlopes = nullptr;  // per output channel; null: no ReLU
    const float* bias = nullptr;        // per output channel
    const float* scale = nullptr;       // per output channel; null: none
    std::int32_t format = 0;            // data_format 0..3
    const float* quantRange = nullptr;  // (min, max) for formats 2 and 3
    std::int32_t granule = 0;           // 8 x kernelW x kernelH when packed
    std::int32_t blockLength = 0;       // 0: weights not packed
};

using ConvKernelHook = void (*)(const ConvKernelCall& call);
// out[i] = sum_j codes[i * rowLength + j] * vec[j]; vec is zero-padded to rowLength.
using InnerProductU8Hook = void (*)(float* out, const std::uint8_t* codes, const float* vec,
                                    std::uint64_t rows, std::uint64_t rowLength);

struct LayerKernelHooks {
    ConvKernelHook convolution = nullptr;
    InnerProductU8Hook innerProductU8 = nullptr;
};

// Installs both hooks, or removes them when either is null. Not synchronised:
// call before the first network is read and after the last one has run.
void setLayerKernelHooks(const LayerKernelHooks& hooks);
// True while both hooks are installed.
bool layerKernelsOn();
const LayerKernelHooks& layerKernelHooks();

}  // namespace velkora
