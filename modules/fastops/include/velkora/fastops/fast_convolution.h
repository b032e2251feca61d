#pragma once
// Single-image convolution and deformable convolution as one matrix product of the
// weights (Cout x Cin*kh*kw) and an image operand packed on the fly, with the
// per-channel epilogue of ConvKernelOutputParams.
//
// Output size: valid mode ((W - kw + 1) / sx) x ((H - kh + 1) / sy), same mode
// ((W - 1) / sx + 1) x ((H - 1) / sy + 1). Plain output is [Cout][outH][outW],
// blocked output [ceil(Cout/8)][outH*outW][8].
//
// Chunked weight layout (formats 1-3): the K = Cin*kh*kw columns are cut into chunks
// of L columns (the last shorter); element (r, k) of the chunk starting at s lies at
// s * M8 + (r - r % 8) * Ls + (k - s) * 8 + r % 8, with Ls = min(L, K - s) and M8 = Cout
// rounded up to 8 (rows past Cout are filler). Callers pass blocking {8*kw*kh, L}.

#include <cstddef>
#include <cstdint>

#include "velkora/dnn/fast_ops_registry.h"

namespace velkora {

// Flags of both convolutions.
constexpr int32_t kConvFormatMask = 3;  // 0 float rows, 1 chunked float, 2 uint8, 3 uint16
constexpr int32_t kConvBlockedInput = 1 << 2;
constexpr int32_t kConvOffsetPixelBlocks = 1 << 3;  // deformable only
constexpr int32_t kConvBlockedOutput = 1 << 4;

// Has the FastConvolutionKernel signature. quantRange: (minimum, maximum) of the
// codes of formats 2 and 3; a code c stands for c * (max - min) / 256 + min (65536
// for uint16). Null params: no scale, bias or activation.
void fastConvolution(float* output, const float* input, const void* weights, size_t width,
                     size_t height, size_t inputChannels, size_t outputChannels, size_t kernelWidth,
                     size_t kernelHeight, size_t padWidth, size_t padHeight, int32_t padMode,
                     size_t strideWidth, size_t strideHeight, const ConvKernelOutputParams* params,
                     int32_t flags, const float* quantRange, const ConvKernelBlocking* blocking);

// Deformable convolution: tap t = ky * kw + kx of output pixel p in deformable group
// g samples the input bilinearly at (oy*sy - pady + ky + dy, ox*sx - padx + kx + dx);
// samples outside the image take the nearest edge values. Plain offsets: dy at
// ((g*taps + t)*2)*N + p and dx at ((g*taps + t)*2 + 1)*N + p; with
// kConvOffsetPixelBlocks, the layout of offsetsToPixelBlocks. Valid mode when both
// pads are 0 and the kernel is larger than 1 x 1, else same mode; `mode` is ignored.
void fastDeformableConvolution(float* output, const float* input, const float* offsets,
                               const void* weights, size_t width, size_t height,
                               size_t inputChannels, size_t outputChannels, size_t kernelWidth,
                               size_t kernelHeight, size_t padWidth, size_t padHeight, int32_t mode,
                               size_t strideWidth, size_t strideHeight, size_t deformableGroups,
                               const ConvKernelOutputParams* params, int32_t flags,
                               const float* quantRange, const ConvKernelBlocking* blocking);

// Writes `rows` (at most 8) consecutive weight rows of K floats, starting at row
// `first` (a multiple of 8), into the chunked layout above; missing rows of the
// group become zero. L 0 means one chunk.
void packWeightRows8(const float* rows8, float* destination, size_t first, size_t M8, size_t K,
                     size_t L, size_t rows);

// Output width or height of the convolutions for one axis.
size_t convOutputSize(size_t input, size_t kernel, size_t stride, bool valid);

}  // namespace velkora
