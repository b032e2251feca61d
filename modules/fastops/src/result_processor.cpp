/*
 * Applies scale, bias and activation in place to a finished piece of a matrix product, with
 * separate parameters for each channel. In the plain layout a channel is a row and is completed
 * before the next one. In the blocked layout the 8 channels of a panel are collected first,
 * because every column holds one value of each. Kinds 0 and 1 take the AVX path, while ELU and
 * tanh go through the scalar activate.
 */
#include "velkora/fastops/result_processor.h"

#include <immintrin.h>

#include <cmath>

namespace velkora {
namespace {

struct Channel {
    float scale, bias, slope;
};

// Slope multiplies the negative side of leaky ReLU and ELU; tanh ignores it. With kind 0 or 1 and
// slope 0.1, -2 becomes -0.2 and 3 stays 3. A slope of 1 makes those kinds the identity.
float activate(int32_t kind, float v, float slope) {
    if (kind <= 1) return v > 0.f ? v : slope * v;
    if (kind == 2) return v > 0.f ? v : slope * (std::exp(v) - 1.f);
    return v < -50.f ? -1.f : v > 50.f ? 1.f : std::tanh(v);
}

// Leaky ReLU of 8 lanes with per-lane scale, bias and slope.
__attribute__((target("avx"))) inline __m256 leaky8(__m256 x, __m256 s, __m256 b, __m256 a) {
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(s, x), b);
    // The ordered compare is false for NaN, so such a lane takes the a * v side and stays NaN, as
    // in the scalar version.
    const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
    // Masks rather than a blend: GCC turns this blend into per-lane branches.
    return _mm256_or_ps(_mm256_and_ps(positive, v), _mm256_andnot_ps(positive, _mm256_mul_ps(a, v)));
}

__attribute__((target("avx"))) void leakyRow(float* x, size_t n, Channel c) {
    const __m256 s = _mm256_set1_ps(c.scale), b = _mm256_set1_ps(c.bias), a = _mm256_set1_ps(c.slope);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) _mm256_storeu_ps(x + j, leaky8(_mm256_loadu_ps(x + j), s, b, a));
    // Kind 0 selects the same leaky formula for the last n % 8 values.
    for (; j < n; ++j) x[j] = activate(0, c.scale * x[j] + c.bias, c.slope);
}

__attribute__((target("avx"))) void leakyPanel(float* x, size_t columns, const Channel* c) {
    const __m256 s = _mm256_setr_ps(c[0].scale, c[1].scale, c[2].scale, c[3].scale, c[4].scale,
                                    c[5].scale, c[6].scale, c[7].scale);
    const __m256 b = _mm256_setr_ps(c[0].bias, c[1].bias, c[2].bias, c[3].bias, c[4].bias, c[5].bias,
                                    c[6].bias, c[7].bias);
    const __m256 a = _mm256_setr_ps(c[0].slope, c[1].slope, c[2].slope, c[3].slope, c[4].slope,
                                    c[5].slope, c[6].slope, c[7].slope);
    for (size_t j = 0; j < columns; ++j, x += 8) _mm256_storeu_ps(x, leaky8(_mm256_loadu_ps(x), s, b, a));
}

}  // namespace

// The block pointer already addresses the first element to process; firstRow only selects the
// channel parameters. A blocked call handles one panel of 8 lanes, of which at most rows are real.
void ResultProcessorReluBias::process(float* block, size_t ldc, size_t firstRow, size_t rows,
                                      size_t firstColumn, size_t columns, int32_t blocked) const {
    const int32_t kind = params_.activationKind;
    // From kind 4 on the block is left untouched, so scale and bias are skipped as well.
    if (kind >= 4) return;
    const size_t channels = blocked ? (rows < 8 ? rows : 8) : rows;
    Channel c[8];
    for (size_t i = 0; i < (blocked ? 8 : channels); ++i) {
        // Plain input may have more than 8 rows, so slots are reused: row 9 overwrites slot 1.
        // This works because each plain row is finished within its own iteration. A blocked panel
        // fills all 8 slots before any is used, and its filler lanes never index the parameter
        // arrays.
        const size_t ch = firstRow + i;
        // Filler channels of a blocked panel keep their zero product.
        c[i % 8] = i < channels ? Channel{params_.scale ? params_.scale[ch] : 1.f,
                                          params_.bias ? params_.bias[ch] : 0.f,
                                          params_.reluSlopes ? params_.reluSlopes[ch] : 1.f}
                                : Channel{1.f, 0.f, 1.f};
        if (blocked) continue;
        float* row = block + i * ldc;
        if (kind <= 1) {
            leakyRow(row, columns, c[i % 8]);
        } else {
            for (size_t j = 0; j < columns; ++j)
                row[j] = activate(kind, c[i % 8].scale * row[j] + c[i % 8].bias, c[i % 8].slope);
        }
    }
    if (!blocked) return;
    if (kind <= 1) {
        leakyPanel(block, columns, c);
        return;
    }
    for (size_t j = 0; j < columns; ++j)
        for (size_t i = 0; i < 8; ++i) {
            float& x = block[8 * j + i];
            // Filler lanes stay zero under every activation (ELU and tanh map 0 to 0).
            x = activate(kind, c[i].scale * x + c[i].bias, c[i].slope);
        }
}

}  // namespace velkora
