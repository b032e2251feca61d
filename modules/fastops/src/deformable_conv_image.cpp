#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "conv_operands.h"
#include "transpose8x8.h"

namespace velkora {
namespace {

// Output coordinates of the (up to) 8 pixels of one panel.
struct PanelPixels {
    size_t n;  // real pixels, the rest are zero
    int64_t oy[8], ox[8];
};

PanelPixels panelPixels(size_t p, size_t end, size_t outW) {
    PanelPixels px;
    px.n = std::min<size_t>(8, end - p);
    for (size_t j = 0; j < 8; ++j) {
        const size_t q = p + std::min(j, px.n - 1);
        px.oy[j] = int64_t(q / outW);
        px.ox[j] = int64_t(q % outW);
    }
    return px;
}

// Depth index k0 + k as channel and kernel tap, advanced one step at a time.
struct Tap {
    size_t ch, t;
    Tap(size_t k, size_t taps) : ch(k / taps), t(k % taps) {}
    void next(size_t taps) {
        if (++t == taps) {
            t = 0;
            ++ch;
        }
    }
};

// Bilinear corner of one axis: samples outside take the edge value.
void sampleAxis(float x, size_t size, int64_t& i0, int64_t& i1, float& f) {
    if (size < 2) {
        i0 = i1 = 0;
        f = 0.f;
        return;
    }
    if (!(x >= 0.f)) {  // below the image, or NaN
        i0 = 0;
        f = 0.f;
    } else if (x >= float(size - 1)) {
        i0 = int64_t(size) - 2;
        f = 1.f;
    } else {
        i0 = int64_t(std::floor(x));
        f = x - float(i0);
    }
    i1 = i0 + 1;
}

// Four bilinear corners (positions and weights) of 8 pixels for one tap.
struct Corners {
    int32_t at[4][8];
    float w[4][8];
};

void sampleCorners(const float* in, const Corners& c, float* o) {
    for (size_t j = 0; j < 8; ++j)
        o[j] = c.w[0][j] * in[c.at[0][j]] + c.w[1][j] * in[c.at[1][j]] + c.w[2][j] * in[c.at[2][j]] +
               c.w[3][j] * in[c.at[3][j]];
}

__attribute__((target("avx2,fma"))) void sampleCornersAvx2(const float* in, const Corners& c, float* o) {
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(c.w[0]),
                             _mm256_i32gather_ps(in, _mm256_loadu_si256((const __m256i*)c.at[0]), 4));
    for (int i = 1; i < 4; ++i)
        v = _mm256_fmadd_ps(_mm256_loadu_ps(c.w[i]),
                            _mm256_i32gather_ps(in, _mm256_loadu_si256((const __m256i*)c.at[i]), 4), v);
    _mm256_storeu_ps(o, v);
}

// Blocked input: the 8 channels of block cb at each corner are one load. Samples the
// 8 pixels for tap t and writes each channel's group to its depth slot within [k0, k0 + kb).
__attribute__((target("avx"))) void sampleBlockedChannels(const float* block, const Corners& c, float* d,
                                                          size_t cb, size_t t, size_t taps, size_t k0,
                                                          size_t kb) {
    alignas(32) float pixels[64];  // [pixel][channel]
    for (size_t j = 0; j < 8; ++j) {
        __m256 v = _mm256_mul_ps(_mm256_set1_ps(c.w[0][j]), _mm256_loadu_ps(block + c.at[0][j]));
        for (int i = 1; i < 4; ++i)
            v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(c.w[i][j]), _mm256_loadu_ps(block + c.at[i][j])));
        _mm256_store_ps(pixels + 8 * j, v);
    }
    alignas(32) float channels[64];  // [channel][pixel]
    transposeTile(pixels, 8, channels);
    for (size_t i = 0; i < 8; ++i) {
        const size_t k = (cb + i) * taps + t;
        if (k >= k0 && k < k0 + kb) std::memcpy(d + 8 * (k - k0), channels + 8 * i, 8 * sizeof(float));
    }
}

// All channels of one tap with gathers; channel ch goes to depth slot ch * taps + t.
__attribute__((target("avx2,fma"))) void sampleTapAvx2(const float* input, size_t planeStride,
                                                       const Corners& c, float* d, size_t t, size_t taps,
                                                       size_t k0, size_t kb, bool blocked) {
    const size_t chFirst = k0 <= t ? 0 : (k0 - t + taps - 1) / taps;
    const __m256i i0 = _mm256_loadu_si256((const __m256i*)c.at[0]), i1 = _mm256_loadu_si256((const __m256i*)c.at[1]),
                  i2 = _mm256_loadu_si256((const __m256i*)c.at[2]), i3 = _mm256_loadu_si256((const __m256i*)c.at[3]);
    const __m256 w0 = _mm256_loadu_ps(c.w[0]), w1 = _mm256_loadu_ps(c.w[1]), w2 = _mm256_loadu_ps(c.w[2]),
                 w3 = _mm256_loadu_ps(c.w[3]);
    for (size_t ch = chFirst, k = ch * taps + t; k < k0 + kb; ++ch, k += taps) {
        // Plain planes follow each other; blocked ones interleave 8 channels.
        const float* in = blocked ? input + (ch / 8) * planeStride + ch % 8 : input + ch * planeStride;
        __m256 v = _mm256_mul_ps(w0, _mm256_i32gather_ps(in, i0, 4));
        v = _mm256_fmadd_ps(w1, _mm256_i32gather_ps(in, i1, 4), v);
        v = _mm256_fmadd_ps(w2, _mm256_i32gather_ps(in, i2, 4), v);
        v = _mm256_fmadd_ps(w3, _mm256_i32gather_ps(in, i3, 4), v);
        _mm256_storeu_ps(d + 8 * (k - k0), v);
    }
}


}  // namespace

DeformableConvImage::DeformableConvImage(const ConvGeometry& g, const float* offsets,
                                         bool offsetPixelBlocks, size_t groups)
    : ConvImage(g, nullptr), offsets_(offsets), pixelBlocks_(offsetPixelBlocks), groups_(groups ? groups : 1) {}

void DeformableConvImage::pack(float** destination, size_t first, size_t end, size_t k0,
                               size_t kb) const {
    const size_t s = step();
    const size_t taps = g_.kh * g_.kw, N = count;
    const size_t perGroup = std::max<size_t>(1, g_.C / groups_);
    // Per group, tap and pixel of the panel: four corner positions and weights.
    thread_local std::vector<Corners> corners;
    corners.resize(groups_ * taps);
    float* d = *destination;
    for (size_t p = first; p < end; p += 8, d += 8 * kb) {
        const PanelPixels px = panelPixels(p, end, g_.outW);
        for (size_t grp = 0; grp < groups_; ++grp)
            for (size_t t = 0; t < taps; ++t) {
                Corners& c = corners[grp * taps + t];
                const size_t ky = t / g_.kw, kx = t % g_.kw;
                for (size_t j = 0; j < 8; ++j) {
                    if (j >= px.n) {
                        for (int i = 0; i < 4; ++i) c.at[i][j] = 0, c.w[i][j] = 0.f;
                        continue;
                    }
                    const size_t pix = p + j;
                    const float* dyAt;
                    if (pixelBlocks_) {
                        const size_t blocks = (N + 7) / 8, b = pix / 8;
                        dyAt = offsets_ + grp * blocks * 16 * taps + b * 16 * taps + 16 * t + (pix - 8 * b);
                    } else {
                        dyAt = offsets_ + (grp * taps + t) * 2 * N + pix;
                    }
                    const float dy = dyAt[0], dx = pixelBlocks_ ? dyAt[8] : dyAt[N];
                    const float y = float(px.oy[j] * int64_t(g_.sy) - int64_t(g_.pady) + int64_t(ky)) + dy;
                    const float x = float(px.ox[j] * int64_t(g_.sx) - int64_t(g_.padx) + int64_t(kx)) + dx;
                    int64_t y0, y1, x0, x1;
                    float fy, fx;
                    sampleAxis(y, g_.H, y0, y1, fy);
                    sampleAxis(x, g_.W, x0, x1, fx);
                    const int64_t W = int64_t(g_.W);
                    c.at[0][j] = int32_t((y0 * W + x0) * int64_t(s));
                    c.at[1][j] = int32_t((y0 * W + x1) * int64_t(s));
                    c.at[2][j] = int32_t((y1 * W + x0) * int64_t(s));
                    c.at[3][j] = int32_t((y1 * W + x1) * int64_t(s));
                    c.w[0][j] = (1 - fy) * (1 - fx);
                    c.w[1][j] = (1 - fy) * fx;
                    c.w[2][j] = fy * (1 - fx);
                    c.w[3][j] = fy * fx;
                }
            }
        // Blocked input whose 8-channel blocks each lie in one group: 8 channels per load.
        if (g_.blockedInput && (groups_ == 1 || perGroup % 8 == 0)) {
            const size_t chFirst = k0 / taps, chEnd = std::min(g_.C, (k0 + kb + taps - 1) / taps);
            for (size_t cb = chFirst / 8 * 8; cb < chEnd; cb += 8)
                for (size_t t = 0; t < taps; ++t)
                    sampleBlockedChannels(g_.input + cb * g_.H * g_.W, corners[std::min(cb / perGroup, groups_ - 1) * taps + t],
                                          d, cb, t, taps, k0, kb);
            continue;
        }
        static const bool gathers = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        if (gathers && groups_ == 1) {
            // Tap by tap, so each tap's corners are loaded once for all channels.
            for (size_t t = 0; t < taps; ++t)
                sampleTapAvx2(g_.input, g_.H * g_.W * s, corners[t], d, t, taps, k0, kb, g_.blockedInput);
            continue;
        }
        Tap tap(k0, taps);
        for (size_t k = 0; k < kb; ++k, tap.next(taps)) {
            const Corners& c = corners[std::min(tap.ch / perGroup, groups_ - 1) * taps + tap.t];
            if (gathers) sampleCornersAvx2(plane(tap.ch), c, d + 8 * k);
            else sampleCorners(plane(tap.ch), c, d + 8 * k);
        }
    }
}

}  // namespace velkora
