#include "velkora/fastops/layout.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/gemm.h"
#include "transpose8x8.h"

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
