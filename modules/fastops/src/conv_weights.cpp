/*
 * Packs convolution weights into panels of 8 rows, with the 8 floats of one depth step side by
 * side, so row i of a group at depth k sits at 8 * k + i. Plain row-major weights are transposed
 * on every pack call; the other formats are stored as panels already and are only located or
 * dequantised. packWeightRows8 writes that panel layout one group at a time, and pack's offsets
 * rely on k0 and kb matching one of its chunks.
 */
#include <algorithm>
#include <cstring>

#include "conv_operands.h"
#include "transpose8x8.h"
#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/fast_convolution.h"

namespace velkora {
namespace {

size_t roundUp8(size_t x) { return (x + 7) / 8 * 8; }

template <typename Code>
void dequantise(const Code* codes, float* d, size_t n, float minimum, float step) {
    for (size_t i = 0; i < n; ++i) d[i] = float(codes[i]) * step + minimum;
}

}  // namespace

ConvWeights::ConvWeights(const void* weights, const float* quantRange, int32_t format, size_t Cin,
                         size_t Cout, size_t kh, size_t kw)
    : MatrixBase(Cout, Cin * kh * kw),
      weights_(weights),
      quantRange_(quantRange),
      format_(format),
      M8_(roundUp8(Cout)) {}

void ConvWeights::pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const {
    const size_t K = depth;
    if (format_ == 0) {
        const float* w = static_cast<const float*>(weights_);
        float* d = *destination;
        for (size_t r = first; r < end; r += 8, d += 8 * kb) {
            const size_t rows = std::min<size_t>(8, end - r);
            size_t k = 0;
            if (rows == 8)  // the product runs only where AVX is
                for (; k + 8 <= kb; k += 8) transposeTile(w + r * K + k0 + k, K, d + 8 * k);
            for (size_t i = 0; i < rows; ++i) {
                const float* src = w + (r + i) * K + k0;
                for (size_t kk = k; kk < kb; ++kk) d[8 * kk + i] = src[kk];
            }
            for (size_t i = rows; i < 8; ++i)
                for (size_t kk = 0; kk < kb; ++kk) d[8 * kk + i] = 0.f;
        }
        return;
    }
    // Chunks before k0 hold k0 floats for each of the M8_ padded rows, and earlier rows of this
    // chunk hold kb each. With 20 rows M8_ is 24, so k0 = 256, kb = 128, first = 8 gives 6144 +
    // 1024 = 7168.
    const size_t at = k0 * M8_ + first * kb;
    if (format_ == 1) {
        // Stored chunks already are runs of A panels.
        *destination = const_cast<float*>(static_cast<const float*>(weights_)) + at;
        return;
    }
    if (format_ != 2 && format_ != 3) return;
    float* d = *destination;
    const size_t n = roundUp8(end - first) * kb;
    const float minimum = quantRange_[0], range = quantRange_[1] - quantRange_[0];
    if (format_ == 2)
        dequantise(static_cast<const uint8_t*>(weights_) + at, d, n, minimum, range / 256.f);
    else
        dequantise(static_cast<const uint16_t*>(weights_) + at, d, n, minimum, range / 65536.f);
    // Filler rows of the last group are zero, whatever codes are stored there.
    const size_t lastGroup = first + (end - first - 1) / 8 * 8;
    // Code 0 decodes to the minimum, not to zero, hence the explicit clearing. For first = 8, end
    // = 20 the last group starts at 16 and its rows 4 to 7 are cleared; a full group clears none.
    float* g = d + (lastGroup - first) * kb;
    for (size_t k = 0; k < kb; ++k)
        for (size_t i = end - lastGroup; i < 8; ++i) g[8 * k + i] = 0.f;
}

void packWeightRows8(const float* rows8, float* destination, size_t first, size_t M8, size_t K,
                     size_t L, size_t rows) {
    if (L == 0) L = K;
    rows = std::min<size_t>(rows, 8);
    for (size_t s = 0; s < K; s += L) {
        const size_t Ls = std::min(L, K - s);
        float* chunk = destination + s * M8 + first * Ls;
        size_t whole = 0;
        // Without AVX, or with fewer than 8 rows, whole stays 0 and the scalar loop below fills
        // the entire chunk.
        if (rows == 8 && (cachedCpuFeatureWord() & kCpuFeatureAvx))
            for (; whole + 8 <= Ls; whole += 8) transposeTile(rows8 + s + whole, K, chunk + 8 * whole);
        for (size_t k = whole; k < Ls; ++k) {
            float* g = chunk + 8 * k;
            for (size_t j = 0; j < rows; ++j) g[j] = rows8[j * K + s + k];
            for (size_t j = rows; j < 8; ++j) g[j] = 0.f;
        }
    }
}

}  // namespace velkora
