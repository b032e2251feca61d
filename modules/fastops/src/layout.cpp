#include "velkora/fastops/layout.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/gemm.h"

namespace velkora {
namespace {

size_t roundUp8(size_t x) { return (x + 7) / 8 * 8; }

// A destination tensor of `channels` planes, plain or blocked; element (c, y, x).
struct Planes {
    float* data;
    size_t width, height;
    bool blocked;

    size_t pixelStep() const { return blocked ? 8 : 1; }
    float* at(size_t c, size_t y, size_t x) const {
        return blocked ? data + ((c / 8) * height * width + y * width + x) * 8 + c % 8
                       : data + (c * height + y) * width + x;
    }
};

// Fills the border columns of the interior rows, then the top and bottom rows.
void fillBorder(const Planes& d, size_t channels, int32_t mode) {
    const size_t s = d.pixelStep(), W = d.width, H = d.height;
    for (size_t c = 0; c < channels; ++c)
        for (size_t y = 1; y + 1 < H; ++y) {
            float* row = d.at(c, y, 0);
            if (mode == kBorderWrap) {
                row[0] = row[(W - 2) * s];
                row[(W - 1) * s] = row[s];
            } else if (mode == kBorderReplicate) {
                row[0] = row[s];
                row[(W - 1) * s] = row[(W - 2) * s];
            }
        }
    const size_t rowFloats = W * s;
    if (d.blocked) {
        for (size_t b = 0; b < channels / 8; ++b) {
            std::memcpy(d.at(8 * b, 0, 0), d.at(8 * b, 1, 0), rowFloats * sizeof(float));
            std::memcpy(d.at(8 * b, H - 1, 0), d.at(8 * b, H - 2, 0), rowFloats * sizeof(float));
        }
    } else {
        for (size_t c = 0; c < channels; ++c) {
            std::memcpy(d.at(c, 0, 0), d.at(c, 1, 0), rowFloats * sizeof(float));
            std::memcpy(d.at(c, H - 1, 0), d.at(c, H - 2, 0), rowFloats * sizeof(float));
        }
    }
}

// Writes every source pixel as a factor x factor square starting at (y0, x0);
// filler channels of a blocked destination become zero.
void scatter(const float* source, const Planes& d, size_t channels, size_t width, size_t height,
             size_t factor, size_t y0, size_t x0) {
    const size_t total = d.blocked ? roundUp8(channels) : channels;
    const size_t s = d.pixelStep();
    for (size_t c = 0; c < total; ++c) {
        const float* plane = c < channels ? source + c * width * height : nullptr;
        for (size_t y = 0; y < height; ++y)
            for (size_t fy = 0; fy < factor; ++fy) {
                float* out = d.at(c, y0 + y * factor + fy, x0);
                for (size_t x = 0; x < width; ++x) {
                    const float v = plane ? plane[y * width + x] : 0.f;
                    for (size_t fx = 0; fx < factor; ++fx) out[(x * factor + fx) * s] = v;
                }
            }
    }
}

// 8 x 8 transpose of rows at src (stride ld) into 8 consecutive 8-float groups.
__attribute__((target("avx"))) void transposeTile(const float* src, size_t ld, float* dst) {
    __m256 r0 = _mm256_loadu_ps(src), r1 = _mm256_loadu_ps(src + ld), r2 = _mm256_loadu_ps(src + 2 * ld),
           r3 = _mm256_loadu_ps(src + 3 * ld), r4 = _mm256_loadu_ps(src + 4 * ld),
           r5 = _mm256_loadu_ps(src + 5 * ld), r6 = _mm256_loadu_ps(src + 6 * ld),
           r7 = _mm256_loadu_ps(src + 7 * ld);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(dst + 8, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(dst + 16, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(dst + 24, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(dst + 32, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(dst + 40, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(dst + 48, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(dst + 56, _mm256_permute2f128_ps(s3, s7, 0x31));
}

}  // namespace

void offsetsToPixelBlocks(const float* source, float* destination, size_t taps, size_t pixels,
                          size_t groups) {
    const size_t blocks = (pixels + 7) / 8;
    float* d = destination;
    for (size_t g = 0; g < groups; ++g) {
        const float* src = source + g * taps * 2 * pixels;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t n = std::min<size_t>(8, pixels - 8 * b);
            for (size_t row = 0; row < 2 * taps; ++row, d += 8) {
                std::memcpy(d, src + row * pixels + 8 * b, n * sizeof(float));
                std::fill(d + n, d + 8, 0.f);
            }
        }
    }
}

void padWithBorder(const float* source, float* destination, size_t channels, size_t width,
                   size_t height, int32_t blocked, int32_t borderMode) {
    if (!channels || !width || !height) return;
    const Planes d{destination, width + 2, height + 2, blocked != 0};
    scatter(source, d, channels, width, height, 1, 1, 1);
    fillBorder(d, d.blocked ? roundUp8(channels) : channels, borderMode);
}

void upsample2xWithBorder(const float* source, float* destination, size_t channels, size_t width,
                          size_t height, int32_t blocked, int32_t borderMode) {
    if (!channels || !width || !height) return;
    const Planes d{destination, 2 * width + 2, 2 * height + 2, blocked != 0};
    scatter(source, d, channels, width, height, 2, 1, 1);
    fillBorder(d, d.blocked ? roundUp8(channels) : channels, borderMode);
}

void upsample2x(const float* source, float* destination, size_t channels, size_t width,
                size_t height, int32_t blocked) {
    const Planes d{destination, 2 * width, 2 * height, blocked != 0};
    scatter(source, d, channels, width, height, 2, 0, 0);
}

bool transposeToBlocked(const float* source, float* destination, size_t channels, size_t pixels) {
    const bool avx = gemmKernelLevel() != 0 && (cachedCpuFeatureWord() & kCpuFeatureAvx);
    if (!source) return avx;
    for (size_t cb = 0; cb < roundUp8(channels); cb += 8) {
        float* block = destination + cb * pixels;
        size_t p = 0;
        // Whole tiles of 8 real channels and 8 pixels go through the shuffles.
        if (avx && cb + 8 <= channels)
            for (; p + 8 <= pixels; p += 8) transposeTile(source + cb * pixels + p, pixels, block + 8 * p);
        for (; p < pixels; ++p)
            for (size_t i = 0; i < 8; ++i)
                block[8 * p + i] = cb + i < channels ? source[(cb + i) * pixels + p] : 0.f;
    }
    return true;
}

}  // namespace velkora
