/*
 * The two convolutions share a `flags` word: bits 0 and 1 give the weight format (0 plain float, 1
 * packed float, 2 packed 8-bit, 3 packed 16-bit), bit 2 marks a blocked input, bit 3 offsets in
 * pixel blocks and bit 4 a blocked output. So 21 = 16 + 4 + 1 means packed float weights with
 * blocked input and output. The remaining functions produce the layouts these bits describe,
 * compute output sizes, or multiply by 8-bit weights.
 */
#pragma once
// Plain-loop convolution, layout and inner-product kernels with the fast-ops
// signatures; the engine runs on them until the fast kernels are available.

#include <cstddef>
#include <cstdint>

namespace velkora::reference {

// The arrays hold one value per output channel, and each may be null. The order is scale, then
// bias, then activation.
struct ConvKernelOutputParams {
    const float* reluSlopes;
    const float* bias;
    const float* scale;
    int32_t activationKind;
};

struct ConvKernelBlocking {
    int32_t granule;
    // Columns per chunk of packed weights; 0 or less keeps a row in one chunk. It must equal the L
    // the weights were packed with.
    int32_t blockLength;
};

void fastConvolution(float* output, const float* input, const void* weights, size_t width,
                     size_t height, size_t inputChannels, size_t outputChannels, size_t kernelWidth,
                     size_t kernelHeight, size_t padWidth, size_t padHeight, int32_t padMode,
                     size_t strideWidth, size_t strideHeight, const ConvKernelOutputParams* params,
                     int32_t flags, const float* quantRange, const ConvKernelBlocking* blocking);

void fastDeformableConvolution(float* output, const float* input, const float* offsets,
                               const void* weights, size_t width, size_t height,
                               size_t inputChannels, size_t outputChannels, size_t kernelWidth,
                               size_t kernelHeight, size_t padWidth, size_t padHeight, int32_t mode,
                               size_t strideWidth, size_t strideHeight, size_t deformableGroups,
                               const ConvKernelOutputParams* params, int32_t flags,
                               const float* quantRange, const ConvKernelBlocking* blocking);

void packWeightRows8(const float* rows8, float* destination, size_t first, size_t M8, size_t K,
                     size_t L, size_t rows);

size_t convOutputSize(size_t input, size_t kernel, size_t stride, bool valid);

void offsetsToPixelBlocks(const float* source, float* destination, size_t taps, size_t pixels,
                          size_t groups);
void padWithBorder(const float* source, float* destination, size_t channels, size_t width,
                   size_t height, int32_t blocked, int32_t borderMode);
void upsample2xWithBorder(const float* source, float* destination, size_t channels, size_t width,
                          size_t height, int32_t blocked, int32_t borderMode);
void upsample2x(const float* source, float* destination, size_t channels, size_t width,
                size_t height, int32_t blocked);
bool transposeToBlocked(const float* source, float* destination, size_t channels, size_t pixels);

void fastInnerProductU8(float* y, const uint8_t* weights, const float* x, size_t rows, size_t len);

}  // namespace velkora::reference
