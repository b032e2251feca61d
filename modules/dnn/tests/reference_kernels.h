/*
 * Computes convolutions and 8-bit inner products with nested loops and double accumulators, and
 * records how they were called. ReferenceKernels hands both functions to the ScopedKernels base,
 * so a test declares one object instead of passing the functions itself. The records are inline
 * globals shared by every source file that includes this header, and nothing here resets or locks
 * them.
 */
#pragma once
// Plain-loop kernels with the contract of the fast kernels (packed and coded weights,
// pad-mode sizes, per-channel epilogue), so kernel mode can be checked against the
// library's own layers without depending on the fast engine.
#include <vector>

#include "dnn_test_support.h"
#include "velkora/dnn/conv_weight_packing.h"
#include "velkora/dnn/fast_ops_registry.h"

namespace velkora::testing {

// Counts across tests, so compare it with a value read beforehand.
inline int referenceConvCalls = 0;
inline std::vector<float> lastInnerProductVector;
inline size_t lastInnerProductRowLength = 0;

inline void referenceConv(float* output, const float* input, const void* weights, size_t width,
                          size_t height, size_t inChannels, size_t outChannels, size_t kernelW,
                          size_t kernelH, size_t padW, size_t padH, int32_t padMode, size_t strideW,
                          size_t strideH, const ConvKernelOutputParams* epilogue, int32_t flags,
                          const float* range, const ConvKernelBlocking* blocking) {
    ++referenceConvCalls;
    const int format = flags & 3;
    const bool valid = padMode == 1;
    const size_t outW = valid ? (width - kernelW + 1) / strideW : (width - 1) / strideW + 1;
    const size_t outH = valid ? (height - kernelH + 1) / strideH : (height - 1) / strideH + 1;
    // Signed, because subtracting the padding below can give a negative coordinate, which would
    // wrap in size_t.
    const std::int64_t pw = valid ? 0 : static_cast<std::int64_t>(padW);
    const std::int64_t ph = valid ? 0 : static_cast<std::int64_t>(padH);
    const size_t cols = inChannels * kernelH * kernelW;
    // Row is the output channel, col the flattened (input channel, ky, kx). Codes divide the range
    // into 256 or 65536 steps: with range -1..1, the 8-bit code 128 gives 0 and 255 gives about
    // 0.992, so the upper end is never reached. Only formats 2 and 3 read range.
    const auto weight = [&](size_t row, size_t col) {
        const size_t i = blocking ? packedWeightIndex(row, col, outChannels, cols, blocking->blockLength)
                                  : row * cols + col;
        if (format == 2) return range[0] + static_cast<const std::uint8_t*>(weights)[i] * (range[1] - range[0]) / 256.0f;
        if (format == 3) return range[0] + static_cast<const std::uint16_t*>(weights)[i] * (range[1] - range[0]) / 65536.0f;
        return static_cast<const float*>(weights)[i];
    };
    for (size_t o = 0; o < outChannels; ++o)
        for (size_t y = 0; y < outH; ++y)
            for (size_t x = 0; x < outW; ++x) {
                double acc = 0;
                for (size_t ic = 0; ic < inChannels; ++ic)
                    for (size_t ky = 0; ky < kernelH; ++ky)
                        for (size_t kx = 0; kx < kernelW; ++kx) {
                            const std::int64_t iy = static_cast<std::int64_t>(y * strideH + ky) - ph;
                            const std::int64_t ix = static_cast<std::int64_t>(x * strideW + kx) - pw;
                            // Samples outside the image are skipped, which equals zero padding.
                            if (iy < 0 || ix < 0 || iy >= static_cast<std::int64_t>(height) ||
                                ix >= static_cast<std::int64_t>(width))
                                continue;
                            acc += weight(o, (ic * kernelH + ky) * kernelW + kx) * input[(ic * height + iy) * width + ix];
                        }
                // The epilogue itself must not be null, but each of its arrays may be. Scale comes
                // before bias, and the slope sees their result: a sum of 2, scale 0.5, bias -3 and
                // slope 0.25 give -0.5.
                float v = static_cast<float>(acc) * (epilogue->scale ? epilogue->scale[o] : 1.0f) +
                          (epilogue->bias ? epilogue->bias[o] : 0.0f);
                if (epilogue->reluSlopes && !(v > 0)) v *= epilogue->reluSlopes[o];
                output[(o * outH + y) * outW + x] = v;
            }
}

inline void referenceInnerProductU8(float* out, const std::uint8_t* codes, const float* vec, size_t rows,
                                    size_t rowLength) {
    // Copied, so a test can inspect the vector after the caller's buffer is gone; the next call
    // overwrites it.
    lastInnerProductVector.assign(vec, vec + rowLength);
    lastInnerProductRowLength = rowLength;
    for (size_t r = 0; r < rows; ++r) {
        double acc = 0;
        // Codes are multiplied as raw integers, with no range applied.
        for (size_t j = 0; j < rowLength; ++j) acc += codes[r * rowLength + j] * vec[j];
        out[r] = static_cast<float>(acc);
    }
}

struct ReferenceKernels : ScopedKernels {
    ReferenceKernels() : ScopedKernels(&referenceConv, &referenceInnerProductU8) {}
};

}  // namespace velkora::testing
