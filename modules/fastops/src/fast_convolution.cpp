/*
 * Turns a convolution into one matrix product, with the weights as one operand and the input
 * values under the kernel as the other. Both entry points work out the output size, build their
 * own image operand and meet in runProduct, which wraps the weights, sets the options and calls
 * gemmDriver. The plain path may first build an offset table, while the deformable path hands its
 * operand the caller's offsets.
 */
#include "velkora/fastops/fast_convolution.h"

#include <memory>

#include "conv_operands.h"
#include "velkora/core/check.h"
#include "velkora/fastops/gemm.h"
#include "velkora/fastops/result_processor.h"

namespace velkora {
namespace {

// Filled by position at both call sites, with kh ahead of kw although the public functions take
// the width first; a swap would still compile. params and blocking may be null.
struct Product {
    float* output;
    const void* weights;
    size_t Cin, Cout, kh, kw;
    const ConvKernelOutputParams* params;
    int32_t flags;
    const float* quantRange;
    const ConvKernelBlocking* blocking;
};

void runProduct(const Product& p, const MatrixBase& image, size_t pixels) {
    const ConvWeights weights(p.weights, p.quantRange, p.flags & kConvFormatMask, p.Cin, p.Cout, p.kh, p.kw);
    // Used when the caller gives no blocking. The first value is 72 for a 3 x 3 kernel; gemmDriver
    // ignores a blocking field that is not above zero.
    const ConvKernelBlocking fallback{int32_t(8 * p.kw * p.kh), 0};
    // The first depth block stores and later ones add, so output needs no clearing beforehand.
    uint32_t options = kGemmOverwriteFirstBlock;
    if (p.flags & kConvBlockedInput) options |= kGemmBlockedInput;
    if (p.flags & kConvBlockedOutput) options |= kGemmBlockedOutput;
    if (p.params) {
        // Workers reach the processor and both operands through plain pointers, so these locals
        // must outlive the whole product.
        const ResultProcessorReluBias processor(*p.params);
        gemmDriver(p.output, &weights, &image, pixels, options, &processor, p.blocking ? p.blocking : &fallback);
    } else {
        gemmDriver(p.output, &weights, &image, pixels, options, nullptr, p.blocking ? p.blocking : &fallback);
    }
}

}  // namespace

size_t convOutputSize(size_t input, size_t kernel, size_t stride, bool valid) {
    if (stride == 0) return 0;
    if (valid) return input + 1 <= kernel ? 0 : (input - kernel + 1) / stride;
    // For 7 inputs at stride 2 this gives 6 / 2 + 1 = 4. The zero test keeps input - 1 from
    // wrapping around.
    return input == 0 ? 0 : (input - 1) / stride + 1;
}

void fastConvolution(float* output, const float* input, const void* weights, size_t width,
                     size_t height, size_t inputChannels, size_t outputChannels, size_t kernelWidth,
                     size_t kernelHeight, size_t padWidth, size_t padHeight, int32_t padMode,
                     size_t strideWidth, size_t strideHeight, const ConvKernelOutputParams* params,
                     int32_t flags, const float* quantRange, const ConvKernelBlocking* blocking) {
    const bool valid = padMode == 1;
    const ConvGeometry g{input, inputChannels,
                         convOutputSize(width, kernelWidth, strideWidth, valid),
                         convOutputSize(height, kernelHeight, strideHeight, valid),
                         height, width, kernelHeight, kernelWidth, strideHeight, strideWidth,
                         padHeight, padWidth, (flags & kConvBlockedInput) != 0};
    // Owns the table until the product is done, since image gets only the raw pointer; it stays
    // null when no table is needed.
    std::unique_ptr<int32_t[]> table;
    if (g.outW && g.outH && convNeedsOffsetTable(g, valid)) {
        table.reset(new int32_t[g.outW * g.outH * g.kh * g.kw]);
        buildOffsetTable(g, table.get());
    }
    const ConvImage image(g, table.get());
    runProduct({output, weights, inputChannels, outputChannels, kernelHeight, kernelWidth, params,
                flags, quantRange, blocking},
               image, g.outW * g.outH);
}

void fastDeformableConvolution(float* output, const float* input, const float* offsets,
                               const void* weights, size_t width, size_t height,
                               size_t inputChannels, size_t outputChannels, size_t kernelWidth,
                               size_t kernelHeight, size_t padWidth, size_t padHeight, int32_t mode,
                               size_t strideWidth, size_t strideHeight, size_t deformableGroups,
                               const ConvKernelOutputParams* params, int32_t flags,
                               const float* quantRange, const ConvKernelBlocking* blocking) {
    // Sample positions inside a plane are 32-bit.
    VK_CHECK_LT(double(width) * double(height) * 8, 2147483648.0) << "image too large";
    // A 3 x 3 kernel without padding counts as valid, a 1 x 1 kernel never does.
    const bool valid = padWidth == 0 && padHeight == 0 && kernelWidth * kernelHeight > 1;
    const ConvGeometry g{input, inputChannels,
                         convOutputSize(width, kernelWidth, strideWidth, valid),
                         convOutputSize(height, kernelHeight, strideHeight, valid),
                         height, width, kernelHeight, kernelWidth, strideHeight, strideWidth,
                         padHeight, padWidth, (flags & kConvBlockedInput) != 0};
    const DeformableConvImage image(g, offsets, (flags & kConvOffsetPixelBlocks) != 0, deformableGroups);
    runProduct({output, weights, inputChannels, outputChannels, kernelHeight, kernelWidth, params,
                flags, quantRange, blocking},
               image, g.outW * g.outH);
}

}  // namespace velkora
