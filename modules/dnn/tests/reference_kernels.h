#pragma once
// Plain-loop kernels with the contract of the fast kernels (packed and coded weights,
// pad-mode sizes, per-channel epilogue), so kernel mode can be checked against the
// library's own layers.
#include <atomic>
#include <vector>

#include "velkora/dnn/conv_weight_packing.h"
#include "velkora/dnn/layer_kernel_hooks.h"

namespace velkora::testing {

inline std::atomic<int> referenceConvCalls{0};
inline std::vector<float> lastInnerProductVector;
inline std::uint64_t lastInnerProductRowLength = 0;

inline float referenceWeight(const ConvKernelCall& c, std::size_t row, std::size_t col, std::size_t cols) {
    const std::size_t i = c.blockLength ? packedWeightIndex(row, col, c.outChannels, cols, c.blockLength)
                                        : row * cols + col;
    switch (c.format) {
    case 2: return c.quantRange[0] + static_cast<const std::uint8_t*>(c.weights)[i] *
                                         (c.quantRange[1] - c.quantRange[0]) / 256.0f;
    case 3: return c.quantRange[0] + static_cast<const std::uint16_t*>(c.weights)[i] *
                                         (c.quantRange[1] - c.quantRange[0]) / 65536.0f;
    default: return static_cast<const float*>(c.weights)[i];
    }
}

inline void referenceConv(const ConvKernelCall& c) {
    ++referenceConvCalls;
    const bool valid = c.padMode == 1;
    const std::uint64_t outW = valid ? (c.width - c.kernelW + 1) / c.strideW : (c.width - 1) / c.strideW + 1;
    const std::uint64_t outH = valid ? (c.height - c.kernelH + 1) / c.strideH : (c.height - 1) / c.strideH + 1;
    const std::int64_t padW = valid ? 0 : static_cast<std::int64_t>(c.padW);
    const std::int64_t padH = valid ? 0 : static_cast<std::int64_t>(c.padH);
    const std::size_t cols = c.inChannels * c.kernelH * c.kernelW;
    for (std::size_t o = 0; o < c.outChannels; ++o)
        for (std::uint64_t y = 0; y < outH; ++y)
            for (std::uint64_t x = 0; x < outW; ++x) {
                double acc = 0;
                for (std::size_t ic = 0; ic < c.inChannels; ++ic)
                    for (std::size_t ky = 0; ky < c.kernelH; ++ky)
                        for (std::size_t kx = 0; kx < c.kernelW; ++kx) {
                            const std::int64_t iy = static_cast<std::int64_t>(y * c.strideH + ky) - padH;
                            const std::int64_t ix = static_cast<std::int64_t>(x * c.strideW + kx) - padW;
                            if (iy < 0 || ix < 0 || iy >= static_cast<std::int64_t>(c.height) ||
                                ix >= static_cast<std::int64_t>(c.width))
                                continue;
                            acc += referenceWeight(c, o, (ic * c.kernelH + ky) * c.kernelW + kx, cols) *
                                   c.input[(ic * c.height + iy) * c.width + ix];
                        }
                float v = static_cast<float>(acc) * (c.scale ? c.scale[o] : 1.0f) + c.bias[o];
                if (c.reluSlopes && !(v > 0)) v *= c.reluSlopes[o];
                c.output[(o * outH + y) * outW + x] = v;
            }
}

inline void referenceInnerProductU8(float* out, const std::uint8_t* codes, const float* vec,
                                    std::uint64_t rows, std::uint64_t rowLength) {
    lastInnerProductVector.assign(vec, vec + rowLength);
    lastInnerProductRowLength = rowLength;
    for (std::uint64_t r = 0; r < rows; ++r) {
        double acc = 0;
        for (std::uint64_t j = 0; j < rowLength; ++j) acc += codes[r * rowLength + j] * vec[j];
        out[r] = static_cast<float>(acc);
    }
}

inline LayerKernelHooks referenceHooks() { return {&referenceConv, &referenceInnerProductU8}; }

}  // namespace velkora::testing
