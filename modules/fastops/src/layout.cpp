/*
 * Rearranges float tensors between plain planes and a blocked layout that interleaves 8
 * consecutive channels at each pixel. The padding and upsampling entry points only describe their
 * job in a Scatter; scatter cuts it into source rows, and scatterRow finishes each one, border
 * included. The remaining functions divide their own work for forRanges. Work items write separate
 * parts of the destination, so their order does not matter.
 */
#include "velkora/fastops/layout.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/gemm.h"
#include "velkora/fastops/parallel_ranges.h"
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
    // Blocked data runs by block, row, pixel and then channel. With width 4 and height 3, element
    // (10, 1, 2) lies in block 1 at pixel 12 + 4 + 2 = 18, which is float 18 * 8 + 2 = 146. The
    // plain layout puts it at (10 * 3 + 1) * 4 + 2 = 126.
    float* at(size_t c, size_t y, size_t x) const {
        return blocked ? data + ((c / 8) * height * width + y * width + x) * 8 + c % 8
                       : data + (c * height + y) * width + x;
    }
};

bool haveAvx() { return (cachedCpuFeatureWord() & kCpuFeatureAvx) != 0; }

// Source pixels written as factor x factor squares from (y0, x0) of the destination,
// which has a one-pixel border filled in `mode` when `border` is set. Filler channels
// of a blocked destination become zero.
struct Scatter {
    const float* source;
    Planes d;
    size_t channels, width, height, factor, y0, x0;
    bool border;
    int32_t mode;
};

// out[2x] = out[2x + 1] = in[x].
__attribute__((target("avx"))) void doubleRowAvx(const float* in, float* out, size_t n) {
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256 v = _mm256_loadu_ps(in + x);
        // Unpacking works within 128-bit halves: for pixels 0 to 7, lo is 0 0 1 1 4 4 5 5 and hi
        // is 2 2 3 3 6 6 7 7. The permutes then join the two low halves and the two high halves to
        // restore pixel order.
        const __m256 lo = _mm256_unpacklo_ps(v, v), hi = _mm256_unpackhi_ps(v, v);
        _mm256_storeu_ps(out + 2 * x, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(out + 2 * x + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    for (; x < n; ++x) out[2 * x] = out[2 * x + 1] = in[x];
}

void plainRow(const Scatter& s, size_t c, size_t y, bool avx) {
    const float* in = s.source + (c * s.height + y) * s.width;
    float* out = s.d.at(c, s.y0 + y * s.factor, s.x0);
    if (s.factor == 1) {
        std::memcpy(out, in, s.width * sizeof(float));
    } else if (s.factor == 2 && avx) {
        doubleRowAvx(in, out, s.width);
    } else {
        for (size_t x = 0; x < s.width; ++x)
            for (size_t fx = 0; fx < s.factor; ++fx) out[x * s.factor + fx] = in[x];
    }
}

// The 8 channels of block b at each source pixel of row y, written factor times.
__attribute__((target("avx"))) void blockedRowAvx(const Scatter& s, const float* const planes[8], float* out) {
    const size_t f = s.factor;
    size_t x = 0;
    for (; x + 8 <= s.width; x += 8) {
        __m256 r[8];
        // A null plane stands for a filler channel and supplies zeros, so the transpose needs no
        // special case.
        for (size_t i = 0; i < 8; ++i) r[i] = planes[i] ? _mm256_loadu_ps(planes[i] + x) : _mm256_setzero_ps();
        transposeRegisters(r);
        // Register j now holds the 8 channels of pixel x + j. With f = 2 and x = 8, pixel 9 is
        // stored at floats 144 and 152 of the row.
        for (size_t j = 0; j < 8; ++j)
            for (size_t fx = 0; fx < f; ++fx) _mm256_storeu_ps(out + ((x + j) * f + fx) * 8, r[j]);
    }
    for (; x < s.width; ++x)
        for (size_t fx = 0; fx < f; ++fx)
            for (size_t i = 0; i < 8; ++i) out[(x * f + fx) * 8 + i] = planes[i] ? planes[i][x] : 0.f;
}

void blockedRow(const Scatter& s, size_t b, size_t y, bool avx) {
    const float* planes[8];
    for (size_t i = 0; i < 8; ++i) {
        const size_t c = 8 * b + i;
        // With 10 channels, block 1 has real channels at i = 0 and 1 and null pointers for the
        // other six, which keeps reads inside the source.
        planes[i] = c < s.channels ? s.source + (c * s.height + y) * s.width : nullptr;
    }
    float* out = s.d.at(8 * b, s.y0 + y * s.factor, s.x0);
    if (avx) {
        blockedRowAvx(s, planes, out);
        return;
    }
    for (size_t x = 0; x < s.width; ++x)
        for (size_t fx = 0; fx < s.factor; ++fx)
            for (size_t i = 0; i < 8; ++i) out[(x * s.factor + fx) * 8 + i] = planes[i] ? planes[i][x] : 0.f;
}

// Source row y of plane c (a channel, or a block of 8 when blocked): its factor
// destination rows, their border columns, and the top or bottom border row it feeds.
void scatterRow(const Scatter& s, size_t c, size_t y, bool avx) {
    const Planes& d = s.d;
    const size_t step = d.pixelStep(), channel = d.blocked ? 8 * c : c;
    if (d.blocked) blockedRow(s, c, y, avx);
    else plainRow(s, c, y, avx);
    const size_t first = s.y0 + y * s.factor, rowFloats = d.width * step;
    const size_t interiorBytes = s.width * s.factor * step * sizeof(float);
    // Only the first destination row is built from the source; the others are copies of its
    // interior. The side columns are set afterwards, for each row separately.
    for (size_t fy = 1; fy < s.factor; ++fy)
        std::memcpy(d.at(channel, first + fy, s.x0), d.at(channel, first, s.x0), interiorBytes);
    if (!s.border) return;
    const size_t W = d.width, pixelBytes = step * sizeof(float);
    for (size_t r = first; r < first + s.factor; ++r) {
        float* row = d.at(channel, r, 0);
        if (s.mode == kBorderWrap) {
            // Each side takes the interior pixel from the opposite edge: with W = 6, pixel 0
            // copies pixel 4 and pixel 5 copies pixel 1.
            std::memcpy(row, row + (W - 2) * step, pixelBytes);
            std::memcpy(row + (W - 1) * step, row + step, pixelBytes);
        } else if (s.mode == kBorderReplicate) {
            std::memcpy(row, row + step, pixelBytes);
            std::memcpy(row + (W - 1) * step, row + (W - 2) * step, pixelBytes);
        }
    }
    const size_t H = d.height;
    // Whole rows are copied, corners included, so this must follow the side columns. Top and
    // bottom repeat the nearest interior row even in wrap mode. Only the item that wrote that
    // interior row copies it, so no item waits for or reads another's output. A source of height 1
    // takes both branches.
    if (y == 0) std::memcpy(d.at(channel, 0, 0), d.at(channel, 1, 0), rowFloats * sizeof(float));
    if (y + 1 == s.height) std::memcpy(d.at(channel, H - 1, 0), d.at(channel, H - 2, 0), rowFloats * sizeof(float));
}

void scatter(const Scatter& s) {
    const size_t planes = s.d.blocked ? roundUp8(s.channels) / 8 : s.channels;
    const size_t items = planes * s.height;
    const size_t bytes = planes * s.d.pixelStep() * s.d.width * s.d.height * sizeof(float);
    const bool avx = haveAvx();
    // Item i is source row i % height of plane i / height, so one range may span several planes.
    forRanges(items, bytes, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) scatterRow(s, i / s.height, i % s.height, avx);
    });
}

}  // namespace

void offsetsToPixelBlocks(const float* source, float* destination, size_t taps, size_t pixels,
                          size_t groups) {
    const size_t blocks = (pixels + 7) / 8;
    forRanges(groups * blocks, groups * blocks * taps * 16 * sizeof(float), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            // The last block may be partial: 10 pixels make 2 blocks, and the second copies 2
            // values per row and zeroes the other 6.
            const size_t g = i / blocks, b = i % blocks, n = std::min<size_t>(8, pixels - 8 * b);
            // Each group holds 2 * taps rows of pixels floats, so consecutive rows of one block
            // lie pixels apart in the source but 8 apart in the destination.
            const float* src = source + g * taps * 2 * pixels + 8 * b;
            float* d = destination + i * taps * 16;
            for (size_t row = 0; row < 2 * taps; ++row, d += 8) {
                std::memcpy(d, src + row * pixels, n * sizeof(float));
                std::fill(d + n, d + 8, 0.f);
            }
        }
    });
}

void padWithBorder(const float* source, float* destination, size_t channels, size_t width,
                   size_t height, int32_t blocked, int32_t borderMode) {
    if (!channels || !width || !height) return;
    // The three numbers are factor, y0 and x0: pixels keep their size and start at (1, 1), leaving
    // one pixel free on each side.
    scatter({source, {destination, width + 2, height + 2, blocked != 0}, channels, width, height, 1, 1, 1,
             true, borderMode});
}

void upsample2xWithBorder(const float* source, float* destination, size_t channels, size_t width,
                          size_t height, int32_t blocked, int32_t borderMode) {
    if (!channels || !width || !height) return;
    scatter({source, {destination, 2 * width + 2, 2 * height + 2, blocked != 0}, channels, width, height, 2,
             1, 1, true, borderMode});
}

void upsample2x(const float* source, float* destination, size_t channels, size_t width,
                size_t height, int32_t blocked) {
    if (!channels || !width || !height) return;
    // Without a border the interior starts at (0, 0), and scatterRow returns before it looks at
    // the mode.
    scatter({source, {destination, 2 * width, 2 * height, blocked != 0}, channels, width, height, 2, 0, 0,
             false, 0});
}

void copyFloats(const float* source, float* destination, size_t n) {
    constexpr size_t kPart = 16384;  // floats
    const size_t parts = (n + kPart - 1) / kPart;
    forRanges(parts, n * sizeof(float), [&](size_t begin, size_t end) {
        // The last part is usually short, so its end is clamped: 40000 floats make 3 parts, and
        // the third copies 32768 to 39999.
        const size_t first = begin * kPart, last = std::min(n, end * kPart);
        std::memcpy(destination + first, source + first, (last - first) * sizeof(float));
    });
}

bool transposeToBlocked(const float* source, float* destination, size_t channels, size_t pixels) {
    const bool avx = gemmKernelLevel() != 0 && (cachedCpuFeatureWord() & kCpuFeatureAvx);
    // A null source turns the call into a query: nothing is written, and the result tells whether
    // the shuffle path would be used. A real conversion returns true on either path.
    if (!source) return avx;
    // Parts of 512 pixels, so whole tiles stay whole.
    constexpr size_t kPart = 512;
    const size_t parts = (pixels + kPart - 1) / kPart, blocks = roundUp8(channels) / 8;
    forRanges(blocks * parts, blocks * 8 * pixels * sizeof(float), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            // Items run through the parts of one channel block before the next. With 1200 pixels
            // there are 3 parts, so item 4 is block 1, pixels 512 to 1023.
            const size_t cb = 8 * (i / parts), p1 = std::min(pixels, (i % parts + 1) * kPart);
            // Every earlier block fills 8 * pixels floats, so the block starts at the same offset
            // as plane cb does in the source.
            float* block = destination + cb * pixels;
            size_t p = (i % parts) * kPart;
            // Whole tiles of 8 real channels and 8 pixels go through the shuffles.
            if (avx && cb + 8 <= channels)
                for (; p + 8 <= p1; p += 8) transposeTile(source + cb * pixels + p, pixels, block + 8 * p);
            // Finishes pixels left over from the tiles, or does the whole part when AVX is off or
            // the block has filler channels.
            for (; p < p1; ++p)
                for (size_t i = 0; i < 8; ++i)
                    block[8 * p + i] = cb + i < channels ? source[(cb + i) * pixels + p] : 0.f;
        }
    });
    return true;
}

}  // namespace velkora
