/*
 * Computes convolutions one output pixel at a time: the input values under the kernel are gathered
 * into a column, and each weight row is multiplied with it and passed through scale, bias and
 * activation. Weights in any format are first unpacked to plain float rows, so the loops need to
 * know nothing about packing. Tensors may be plain planes or blocks of 8 channels, and one index
 * function serves both. The other routines write those blocked layouts, add borders, double images
 * and multiply by 8-bit weights. No state is kept between calls; the caller supplies the output
 * buffers.
 */
#include "reference_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velkora::reference {
namespace {

// 0 stays 0, 8 stays 8 and 9 becomes 16.
size_t roundUp8(size_t x) { return (x + 7) / 8 * 8; }

// Element (c, y, x) of a plain [C][H][W] or blocked [C/8][H][W][8] tensor.
size_t at(bool blocked, size_t c, size_t y, size_t x, size_t W, size_t H) {
    // Blocked, with W = H = 4, element (10, 0, 2) lies at (1 * 16 + 0 + 2) * 8 + 2 = 146. A
    // blocked tensor therefore needs room for its channels rounded up to 8.
    return blocked ? ((c / 8) * H * W + y * W + x) * 8 + c % 8 : (c * H + y) * W + x;
}

// Weight (r, k) of the operand in any of the four formats.
struct Weights {
    // Formats 1 to 3 share one layout: columns are cut into chunks of L, and within a chunk the
    // rows are stored in groups of 8, interleaved. M8 is the row count rounded up to 8. Format 0
    // is plain float rows, 1 is packed float, and 2 and 3 are packed 8-bit and 16-bit codes.
    const void* data;
    int32_t format;
    size_t M8, K, L;
    float scale, minimum;

    float operator()(size_t r, size_t k) const {
        if (format == 0) return static_cast<const float*>(data)[r * K + k];
        // The last chunk may be narrower than L, and its offsets use its real width Ls. With K =
        // 20, L = 16, M8 = 16, weight (9, 18) has s = 16, Ls = 4 and index 256 + 32 + 16 + 1 =
        // 305.
        const size_t s = k / L * L, Ls = std::min(L, K - s);
        const size_t i = s * M8 + (r - r % 8) * Ls + (k - s) * 8 + r % 8;
        if (format == 1) return static_cast<const float*>(data)[i];
        const float code = format == 2 ? static_cast<const uint8_t*>(data)[i]
                                       : static_cast<const uint16_t*>(data)[i];
        return code * scale + minimum;
    }
};

Weights makeWeights(const void* data, int32_t flags, size_t Cout, size_t K, const float* quant,
                    const ConvKernelBlocking* blocking);

// The weights as plain Cout x K rows.
std::vector<float> unpackWeights(const void* data, int32_t flags, size_t Cout, size_t K,
                                 const float* quant, const ConvKernelBlocking* blocking) {
    // Decoding once up front costs Cout * K floats, but spares the pixel loops from repeating the
    // index arithmetic for each product.
    const Weights w = makeWeights(data, flags, Cout, K, quant, blocking);
    std::vector<float> rows(Cout * K);
    for (size_t r = 0; r < Cout; ++r)
        for (size_t k = 0; k < K; ++k) rows[r * K + k] = w(r, k);
    return rows;
}

Weights makeWeights(const void* data, int32_t flags, size_t Cout, size_t K, const float* quant,
                    const ConvKernelBlocking* blocking) {
    // Without a positive block length, the whole row is one chunk. L is kept at 1 or more because
    // the weight lookup divides by it.
    Weights w{data, flags & 3, roundUp8(Cout), K, K, 0.f, 0.f};
    if (blocking && blocking->blockLength > 0) w.L = static_cast<size_t>(blocking->blockLength);
    if (w.L == 0) w.L = 1;
    if ((w.format == 2 || w.format == 3) && quant) {
        // The range is divided by the number of codes, not by the highest code. For -1 to 1 in 8
        // bits the step is 2 / 256, so code 192 reads as 0.5 and code 255 as 0.9921875, just below
        // the maximum. Without a range, scale and minimum stay 0 and each coded weight reads as 0.
        w.scale = (quant[1] - quant[0]) / (w.format == 2 ? 256.f : 65536.f);
        w.minimum = quant[0];
    }
    return w;
}

float activate(const ConvKernelOutputParams* p, size_t c, float x) {
    if (!p) return x;
    // Kinds from 4 up return the raw sum, so scale and bias are skipped as well, not just the
    // activation.
    if (p->activationKind >= 4) return x;
    // Null arrays fall back to scale 1, bias 0 and slope 1; with slope 1 the last line is the
    // identity. With scale 2, bias 1 and slope 0.1, an input of -3 becomes -5 and then -0.5.
    const float s = p->scale ? p->scale[c] : 1.f, b = p->bias ? p->bias[c] : 0.f;
    const float a = p->reluSlopes ? p->reluSlopes[c] : 1.f;
    const float v = s * x + b;
    if (p->activationKind == 2) return v > 0 ? v : a * (std::exp(v) - 1.f);
    if (p->activationKind == 3) return v < -50.f ? -1.f : v > 50.f ? 1.f : std::tanh(v);
    return v > 0 ? v : a * v;
}

// Writes one finished output value; filler rows of a blocked output stay zero.
void store(float* output, int32_t flags, const ConvKernelOutputParams* params, size_t Cout,
           size_t N, size_t r, size_t p, float sum) {
    // Blocked, with N = 4, row 10 at pixel 3 goes to 8 * 4 + 24 + 2 = 58. Filler rows never reach
    // activate, so the parameter arrays need only Cout entries.
    if (flags & (1 << 4))
        output[(r - r % 8) * N + 8 * p + r % 8] = r < Cout ? activate(params, r, sum) : 0.f;
    else
        output[r * N + p] = activate(params, r, sum);
}

}  // namespace

// The valid formula drops the pixels a kernel cannot cover: 258 with kernel 3 and stride 2 gives
// 256 / 2 = 128. Otherwise the result is input / stride rounded up, so 5 at stride 2 gives 3. The
// guards keep the unsigned subtractions from wrapping, and give 0 for a kernel that does not fit
// or an empty input. The stride must not be 0.
size_t convOutputSize(size_t input, size_t kernel, size_t stride, bool valid) {
    if (valid) return input + 1 >= kernel ? (input + 1 - kernel) / stride : 0;
    return input ? (input - 1) / stride + 1 : 0;
}

void fastConvolution(float* output, const float* input, const void* weights, size_t W, size_t H,
                     size_t Cin, size_t Cout, size_t kw, size_t kh, size_t padX, size_t padY,
                     int32_t padMode, size_t sx, size_t sy, const ConvKernelOutputParams* params,
                     int32_t flags, const float* quantRange, const ConvKernelBlocking* blocking) {
    // padMode only selects the size formula; padX and padY shift the sampling position in either
    // mode.
    const bool valid = padMode == 1;
    const size_t outW = convOutputSize(W, kw, sx, valid), outH = convOutputSize(H, kh, sy, valid);
    const size_t N = outW * outH, K = Cin * kh * kw, M = flags & (1 << 4) ? roundUp8(Cout) : Cout;
    const bool blockedIn = flags & (1 << 2);
    const std::vector<float> w = unpackWeights(weights, flags, Cout, K, quantRange, blocking);
    std::vector<float> column(K);
    for (size_t p = 0; p < N; ++p) {
        const long oy = static_cast<long>(p / outW), ox = static_cast<long>(p % outW);
        for (size_t k = 0; k < K; ++k) {
            // The column runs over channels, then kernel rows, then kernel columns, in the same
            // order as a weight row. With a 3 x 3 kernel, k = 14 is channel 1, row 1, column 2.
            const size_t c = k / (kh * kw), ky = k % (kh * kw) / kw, kx = k % kw;
            // Signed arithmetic is needed because padding moves the first positions below 0.
            // Positions outside the image count as zeros.
            const long iy = oy * long(sy) - long(padY) + long(ky);
            const long ix = ox * long(sx) - long(padX) + long(kx);
            column[k] = iy < 0 || ix < 0 || iy >= long(H) || ix >= long(W)
                            ? 0.f
                            : input[at(blockedIn, c, iy, ix, W, H)];
        }
        for (size_t r = 0; r < M; ++r) {
            float sum = 0.f;
            if (r < Cout)
                for (size_t k = 0; k < K; ++k) sum += w[r * K + k] * column[k];
            store(output, flags, params, Cout, N, r, p, sum);
        }
    }
}

void fastDeformableConvolution(float* output, const float* input, const float* offsets,
                               const void* weights, size_t W, size_t H, size_t Cin, size_t Cout,
                               size_t kw, size_t kh, size_t padX, size_t padY, int32_t,
                               size_t sx, size_t sy, size_t groups,
                               const ConvKernelOutputParams* params, int32_t flags,
                               const float* quantRange, const ConvKernelBlocking* blocking) {
    // The mode argument is ignored; the size rule follows from the padding and the kernel alone.
    const bool valid = padX == 0 && padY == 0 && kh * kw > 1;
    const size_t outW = convOutputSize(W, kw, sx, valid), outH = convOutputSize(H, kh, sy, valid);
    const size_t N = outW * outH, taps = kh * kw, K = Cin * taps;
    const size_t M = flags & (1 << 4) ? roundUp8(Cout) : Cout;
    const bool blockedIn = flags & (1 << 2), pixelBlocks = flags & (1 << 3);
    if (groups == 0) groups = 1;
    // Groups only decide which offsets an input channel uses; each weight row still sums over all
    // channels. The cap on g below catches leftovers: 7 channels in 2 groups give 3 per group, and
    // channel 6 would land in group 2 without it.
    const size_t perGroup = std::max<size_t>(1, Cin / groups);
    const std::vector<float> w = unpackWeights(weights, flags, Cout, K, quantRange, blocking);
    // Clamped bilinear coordinate along one axis of `size` samples.
    auto axis = [](float v, size_t size, size_t& i, float& f) {
        // Positions outside the image take the edge sample, unlike the zeros of fastConvolution.
        // At the far end i stops at size - 2 with f = 1, so i + 1 stays in range: for size 8, 2.25
        // gives (2, 0.25) and 9 gives (6, 1), which is sample 7.
        if (size < 2 || v < 0) {
            i = 0, f = 0;
        } else if (v >= float(size - 1)) {
            i = size - 2, f = 1;
        } else {
            i = static_cast<size_t>(std::floor(v)), f = v - float(i);
        }
    };
    std::vector<float> column(K);
    for (size_t p = 0; p < N; ++p) {
        const size_t oy = p / outW, ox = p % outW;
        for (size_t c = 0; c < Cin; ++c) {
            const size_t g = std::min(groups - 1, c / perGroup);
            for (size_t t = 0; t < taps; ++t) {
                float dy, dx;
                if (pixelBlocks) {
                    // This must match the layout offsetsToPixelBlocks writes: 8 dy values, then 8
                    // dx values, per tap. With 9 taps and one group, pixel 10 at tap 2 has dy at
                    // 144 + 32 + 2 = 178 and dx at 186.
                    const size_t i = g * 2 * taps * roundUp8(N) + p / 8 * 16 * taps + 16 * t + p % 8;
                    dy = offsets[i], dx = offsets[i + 8];
                } else {
                    dy = offsets[((g * taps + t) * 2) * N + p];
                    dx = offsets[((g * taps + t) * 2 + 1) * N + p];
                }
                const float y = float(oy * sy) - float(padY) + float(t / kw) + dy;
                const float x = float(ox * sx) - float(padX) + float(t % kw) + dx;
                size_t iy, ix;
                float fy, fx;
                axis(y, H, iy, fy);
                axis(x, W, ix, fx);
                // Matters for an axis of one sample, where i + 1 would already lie outside.
                const size_t iy1 = std::min(iy + 1, H - 1), ix1 = std::min(ix + 1, W - 1);
                auto I = [&](size_t yy, size_t xx) { return input[at(blockedIn, c, yy, xx, W, H)]; };
                column[c * taps + t] = (1 - fy) * (1 - fx) * I(iy, ix) + (1 - fy) * fx * I(iy, ix1) +
                                       fy * (1 - fx) * I(iy1, ix) + fy * fx * I(iy1, ix1);
            }
        }
        for (size_t r = 0; r < M; ++r) {
            float sum = 0.f;
            if (r < Cout)
                for (size_t k = 0; k < K; ++k) sum += w[r * K + k] * column[k];
            store(output, flags, params, Cout, N, r, p, sum);
        }
    }
}

// Writes one group of up to 8 rows in the layout Weights reads. `first` is the group's starting
// row, a multiple of 8, and M8 must be the same for all groups, since it places the chunks. Rows
// from `rows` up to 8 are filled with zeros.
void packWeightRows8(const float* rows8, float* destination, size_t first, size_t M8, size_t K,
                     size_t L, size_t rows) {
    if (L == 0) L = K;
    for (size_t s = 0; s < K; s += L) {
        const size_t Ls = std::min(L, K - s);
        float* chunk = destination + s * M8 + first * Ls;
        for (size_t k = 0; k < Ls; ++k)
            for (size_t j = 0; j < 8; ++j) chunk[k * 8 + j] = j < rows ? rows8[j * K + s + k] : 0.f;
    }
}

void offsetsToPixelBlocks(const float* source, float* destination, size_t taps, size_t pixels,
                          size_t groups) {
    // 10 pixels make 2 blocks, and the last 6 places of the second block are zeros.
    const size_t blocks = (pixels + 7) / 8;
    for (size_t g = 0; g < groups; ++g)
        for (size_t b = 0; b < blocks; ++b)
            for (size_t t = 0; t < taps; ++t)
                for (size_t d = 0; d < 2; ++d)
                    for (size_t j = 0; j < 8; ++j) {
                        const size_t p = b * 8 + j;
                        destination[(((g * blocks + b) * taps + t) * 2 + d) * 8 + j] =
                            p < pixels ? source[((g * taps + t) * 2 + d) * pixels + p] : 0.f;
                    }
}

namespace {

// Copies `channels` plain planes, each pixel as a factor x factor square, into the
// interior of a bordered destination and fills its border; filler channels are zero.
void scatterWithBorder(const float* source, float* destination, size_t channels, size_t width,
                       size_t height, size_t factor, bool bordered, bool blocked, int32_t mode) {
    // A width of 4 doubled with a border gives W = 10, with the image in columns 1 to 8.
    const size_t b = bordered ? 1 : 0;
    const size_t W = width * factor + 2 * b, H = height * factor + 2 * b;
    const size_t total = blocked ? roundUp8(channels) : channels;
    for (size_t c = 0; c < total; ++c) {
        for (size_t y = 0; y < height * factor; ++y)
            for (size_t x = 0; x < width * factor; ++x)
                destination[at(blocked, c, y + b, x + b, W, H)] =
                    c < channels ? source[(c * height + y / factor) * width + x / factor] : 0.f;
        if (!bordered) continue;
        for (size_t y = 1; y + 1 < H; ++y) {
            float& left = destination[at(blocked, c, y, 0, W, H)];
            float& right = destination[at(blocked, c, y, W - 1, W, H)];
            // Mode 0 wraps around: column 0 gets the last image column and column W - 1 the first.
            // Mode 1 repeats the nearest column. Any other mode leaves the side columns as they
            // were.
            if (mode == 0) {
                left = destination[at(blocked, c, y, W - 2, W, H)];
                right = destination[at(blocked, c, y, 1, W, H)];
            } else if (mode == 1) {
                left = destination[at(blocked, c, y, 1, W, H)];
                right = destination[at(blocked, c, y, W - 2, W, H)];
            }
        }
        // Runs after the side columns, because the full-width copy also takes the corners from
        // them.
        for (size_t x = 0; x < W; ++x) {
            destination[at(blocked, c, 0, x, W, H)] = destination[at(blocked, c, 1, x, W, H)];
            destination[at(blocked, c, H - 1, x, W, H)] = destination[at(blocked, c, H - 2, x, W, H)];
        }
    }
}

}  // namespace

void padWithBorder(const float* source, float* destination, size_t channels, size_t width,
                   size_t height, int32_t blocked, int32_t borderMode) {
    scatterWithBorder(source, destination, channels, width, height, 1, true, blocked, borderMode);
}

void upsample2xWithBorder(const float* source, float* destination, size_t channels, size_t width,
                          size_t height, int32_t blocked, int32_t borderMode) {
    scatterWithBorder(source, destination, channels, width, height, 2, true, blocked, borderMode);
}

void upsample2x(const float* source, float* destination, size_t channels, size_t width,
                size_t height, int32_t blocked) {
    scatterWithBorder(source, destination, channels, width, height, 2, false, blocked, 0);
}

bool transposeToBlocked(const float* source, float* destination, size_t channels, size_t pixels) {
    // A null source counts as success and leaves the destination untouched. Otherwise the
    // destination must not overlap the source and needs room for the channels rounded up to 8.
    if (!source) return true;
    for (size_t c = 0; c < roundUp8(channels); ++c)
        for (size_t p = 0; p < pixels; ++p)
            destination[(c / 8 * pixels + p) * 8 + c % 8] = c < channels ? source[c * pixels + p] : 0.f;
    return true;
}

// Multiplies raw codes without applying a range. For weights of the form code * scale + minimum,
// the true product is scale * y[i] + minimum * the sum of x.
void fastInnerProductU8(float* y, const uint8_t* weights, const float* x, size_t rows, size_t len) {
    for (size_t i = 0; i < rows; ++i) {
        float sum = 0.f;
        for (size_t j = 0; j < len; ++j) sum += float(weights[i * len + j]) * x[j];
        y[i] = sum;
    }
}

}  // namespace velkora::reference
