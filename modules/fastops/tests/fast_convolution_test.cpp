/*
 * Checks the fast convolution, the deformable convolution and the weight packer against slower
 * references. Plain convolutions are compared with OpenCV's dnn layer, to whose result epilogue
 * adds scale, bias and activation; deformable ones are compared with a scalar bilinear loop.
 * storeWeights and toBlocked turn the same random values into the storage layouts under test, so
 * one reference serves whatever layout is used. Buffers are prefilled with values that a correct
 * result would not hold, which exposes cells left unwritten or written past the end.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>

#include "velkora/fastops/testing/fast_ops_environment.h"
#include "velkora/fastops/fast_convolution.h"
#include "velkora/fastops/layout.h"

namespace velkora {
namespace {

// The same seed and range repeat the same values on a given standard library, so a failing case
// can be rerun. Callers use separate seeds so that inputs and weights are not the same sequence.
std::vector<float> randomValues(size_t n, uint32_t seed, float lo = -1.f, float hi = 1.f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Gives the channel or row count with filler: 11 becomes 16, while 16 and 0 stay as they are.
size_t roundUp8(size_t x) { return (x + 7) / 8 * 8; }

// The reference pads by pad on all sides, whereas valid goes to convOutputSize and the code under
// test. The two must agree, so the valid shapes have pad 0.
struct ConvShape {
    const char* name;
    size_t Cin, Cout, H, W, kh, kw, stride, pad;
    bool valid;
};

// OpenCV 4.6's own Convolution layer on one image, no bias.
std::vector<float> opencvConvolution(const std::vector<float>& input, const std::vector<float>& weights,
                                     const ConvShape& s, int& outH, int& outW) {
    cv::dnn::LayerParams lp;
    lp.set("kernel_h", int(s.kh));
    lp.set("kernel_w", int(s.kw));
    lp.set("stride_h", int(s.stride));
    lp.set("stride_w", int(s.stride));
    lp.set("pad_h", int(s.pad));
    lp.set("pad_w", int(s.pad));
    lp.set("num_output", int(s.Cout));
    // The bias is left out here because epilogue has to apply it after the scale and before the
    // activation.
    lp.set("bias_term", false);
    const int wshape[] = {int(s.Cout), int(s.Cin), int(s.kh), int(s.kw)};
    // The clone gives the layer its own copy, so the const_cast does not let OpenCV write into the
    // caller's weights.
    lp.blobs.push_back(cv::Mat(4, wshape, CV_32F, const_cast<float*>(weights.data())).clone());
    cv::dnn::Net net;
    net.addLayerToPrev("conv", "Convolution", lp);
    const int ishape[] = {1, int(s.Cin), int(s.H), int(s.W)};
    net.setInput(cv::Mat(4, ishape, CV_32F, const_cast<float*>(input.data())).clone());
    const cv::Mat out = net.forward();
    // The result is a 4-dimensional blob ordered image, channel, row, column, so sizes 2 and 3 are
    // the spatial ones.
    outH = out.size[2];
    outW = out.size[3];
    return std::vector<float>(out.ptr<float>(), out.ptr<float>() + out.total());
}

// The epilogue as the network layers define it, applied to a reference result.
float epilogue(float x, size_t c, const ConvKernelOutputParams& p) {
    // Kinds from 4 up return the raw product, without scale or bias even when those arrays are
    // given.
    if (p.activationKind >= 4) return x;
    const float v = (p.scale ? p.scale[c] : 1.f) * x + (p.bias ? p.bias[c] : 0.f);
    const float a = p.reluSlopes ? p.reluSlopes[c] : 1.f;
    // Without slopes a is 1, so kinds 0 and 1 become the identity.
    if (p.activationKind <= 1) return v > 0 ? v : a * v;
    if (p.activationKind == 2) return v > 0 ? v : a * (std::exp(v) - 1.f);
    return std::tanh(v);
}

// Weights in a storage format: returns the stored bytes and the floats they mean.
struct StoredWeights {
    std::vector<unsigned char> bytes;
    std::vector<float> meaning;  // [Cout][K]
    // Lowest value and end of the span that the integer codes of formats 2 and 3 cover.
    float range[2] = {-0.6f, 0.8f};
    // Number of columns per chunk; the kernel must be given the same number to find the weights.
    size_t L = 0;
};

// Columns are cut into chunks of L; a chunk holds groups of 8 rows, and a group stores 8 row
// values for each column in turn. For r = 9, k = 12, K = 27, M8 = 16, L = 10 the chunk starts at
// 10, giving 160 + 80 + 16 + 1 = 257.
size_t chunkedIndex(size_t r, size_t k, size_t K, size_t M8, size_t L) {
    // The last chunk may be shorter, and its row groups then lie closer together: with K = 27 and
    // L = 10 it starts at column 20 and is 7 wide.
    const size_t s = k / L * L, Ls = std::min(L, K - s);
    return s * M8 + (r - r % 8) * Ls + (k - s) * 8 + r % 8;
}

// Format 0 is plain row-major floats, 1 is chunked floats, 2 is chunked 8-bit codes and 3 is
// chunked 16-bit codes. For the coded formats meaning is computed from the codes, so the reference
// sees the decoded value and no quantization error enters the comparison.
StoredWeights storeWeights(size_t Cout, size_t K, int format, uint32_t seed) {
    StoredWeights w;
    const size_t M8 = roundUp8(Cout);
    w.L = 50;  // not a multiple of 8, so chunks and depth blocks are ragged
    std::mt19937 rng(seed);
    if (format <= 1) {
        w.meaning = randomValues(Cout * K, seed);
        if (format == 0) {
            w.bytes.resize(w.meaning.size() * 4);
            std::memcpy(w.bytes.data(), w.meaning.data(), w.bytes.size());
        } else {
            std::vector<float> packed(M8 * K, 99.f);
            // Packs groups of up to 8 rows; 11 rows make a call with 8 and one with 3.
            for (size_t r = 0; r < Cout; r += 8)
                packWeightRows8(w.meaning.data() + r * K, packed.data(), r, M8, K, w.L,
                                std::min<size_t>(8, Cout - r));
            w.bytes.resize(packed.size() * 4);
            std::memcpy(w.bytes.data(), packed.data(), w.bytes.size());
        }
        return w;
    }
    const size_t codeSize = format == 2 ? 1 : 2;
    const double levels = format == 2 ? 256.0 : 65536.0;
    w.meaning.resize(Cout * K);
    // Filler rows hold non-zero codes: they must not leak into the result.
    std::vector<uint32_t> codes(M8 * K, uint32_t(levels - 1));
    for (size_t r = 0; r < Cout; ++r)
        for (size_t k = 0; k < K; ++k) {
            const uint32_t c = rng() % uint32_t(levels);
            codes[chunkedIndex(r, k, K, M8, w.L)] = c;
            // The span is divided by the number of levels, not by levels - 1, so the top of the
            // range is not reached: 8-bit code 255 means about 0.7945, one step of 1.4 / 256 below
            // 0.8.
            w.meaning[r * K + k] = float(c * double(w.range[1] - w.range[0]) / levels + w.range[0]);
        }
    w.bytes.resize(codes.size() * codeSize);
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codeSize == 1) w.bytes[i] = uint8_t(codes[i]);
        else {
            const uint16_t c = uint16_t(codes[i]);
            // Copied bytewise because the byte buffer is not an array of uint16_t; the code keeps
            // the machine's byte order.
            std::memcpy(&w.bytes[2 * i], &c, 2);
        }
    }
    return w;
}

// Makes room for whole groups of 8 channels. The fill of -7 lies outside the -1 to 1 inputs, so a
// filler channel that kept it and leaked into a sum would shift the result visibly.
std::vector<float> toBlocked(const std::vector<float>& plain, size_t C, size_t pixels) {
    std::vector<float> b(roundUp8(C) * pixels, -7.f);
    transposeToBlocked(plain.data(), b.data(), C, pixels);
    return b;
}

// Numbers follow ConvShape: Cin, Cout, H, W, kh, kw, stride, pad. A new shape must give the same
// output size in OpenCV and convOutputSize, or the test stops at its size checks. For width 150,
// kernel 5, pad 2 and stride 2 OpenCV gives (150 + 4 - 5) / 2 + 1 = 75.
const ConvShape kShapes[] = {
    {"1x1 stride 1", 5, 11, 6, 9, 1, 1, 1, 0, false},
    {"3x3 same stride 1", 8, 16, 12, 16, 3, 3, 1, 1, false},
    {"3x3 same stride 1, rows inside panels", 3, 9, 7, 13, 3, 3, 1, 1, false},
    {"3x3 same stride 1, narrow", 4, 3, 5, 3, 3, 3, 1, 1, false},
    {"3x3 same stride 2", 3, 9, 11, 15, 3, 3, 2, 1, false},
    {"3x3 same stride 2, rows of several panels", 5, 9, 7, 40, 3, 3, 2, 1, false},
    {"4x4 stride 2", 6, 10, 10, 12, 4, 4, 2, 1, false},
    {"valid 3x3", 7, 13, 9, 10, 3, 3, 1, 0, true},
    {"valid 3x3, offset table", 2, 5, 8, 7, 3, 3, 1, 0, true},
    {"5x5 same, offset table", 3, 4, 9, 7, 5, 5, 1, 2, false},
    {"1x1 stride 2, offset table", 6, 8, 9, 9, 1, 1, 2, 0, false},
    {"offset table built on the pool", 2, 8, 75, 75, 5, 5, 1, 2, false},
    {"offset table built on the pool, stride 2", 2, 8, 149, 150, 5, 5, 2, 2, false},
    {"deep: several depth blocks", 40, 20, 9, 11, 3, 3, 1, 1, false},
    {"parallel", 16, 32, 64, 64, 3, 3, 1, 1, false},
};

TEST(FastConvolution, MatchesOpenCvDnnOnEveryFormatActivationAndLayout) {
    int variant = 0;
    for (const ConvShape& s : kShapes)
        for (int format = 0; format < 4; ++format) {
            // The running number seeds the random data and, through its remainders, picks the
            // optional arrays, the activation and the layouts. Inserting a shape therefore changes
            // the settings of those after it.
            const int v = variant++;
            const size_t K = s.Cin * s.kh * s.kw;
            const auto input = randomValues(s.Cin * s.H * s.W, 100 + v);
            const StoredWeights w = storeWeights(s.Cout, K, format, 200 + v);
            int outH = 0, outW = 0;
            const auto ref = opencvConvolution(input, w.meaning, s, outH, outW);
            ASSERT_EQ(size_t(outW), convOutputSize(s.W, s.kw, s.stride, s.valid)) << s.name;
            ASSERT_EQ(size_t(outH), convOutputSize(s.H, s.kh, s.stride, s.valid)) << s.name;

            // The 8 spare values let vector code load a whole group at the last channel without
            // leaving the array.
            const auto bias = randomValues(s.Cout + 8, 300 + v);
            const auto scale = randomValues(s.Cout + 8, 400 + v, 0.5f, 1.5f);
            const auto slopes = randomValues(s.Cout + 8, 500 + v, 0.f, 0.3f);
            const int kinds[] = {0, 2, 3, 7};
            const ConvKernelOutputParams params{v % 3 ? slopes.data() : nullptr, bias.data(),
                                                v % 2 ? scale.data() : nullptr, kinds[v % 4]};
            const bool blockedOut = v % 3 == 2;
            // v / 4 is the shape's number, so the choice alternates: the first shape takes blocked
            // input with formats 1 and 3, the second with formats 0 and 2.
            const bool blockedIn = (v + v / 4) % 2 == 1;  // two formats of every shape
            const auto in = blockedIn ? toBlocked(input, s.Cin, s.H * s.W) : input;
            const size_t N = size_t(outH) * outW;
            // Eight guard floats follow the output, and all of it starts as 555, so both a skipped
            // cell and a write just past the end show up.
            std::vector<float> out((blockedOut ? roundUp8(s.Cout) : s.Cout) * N + 8, 555.f);
            const ConvKernelBlocking blocking{int32_t(8 * s.kh * s.kw), int32_t(w.L)};
            // The format number sits in the low bits of the flags, with the layout flags combined
            // on top.
            const int32_t flags = format | (blockedIn ? kConvBlockedInput : 0) |
                                  (blockedOut ? kConvBlockedOutput : 0);
            fastConvolution(out.data(), in.data(), w.bytes.data(), s.W, s.H, s.Cin, s.Cout, s.kw,
                            s.kh, s.pad, s.pad, s.valid ? 1 : 0, s.stride, s.stride, &params, flags,
                            w.range, format ? &blocking : nullptr);
            const std::string what = std::string(s.name) + ", format " + std::to_string(format) +
                                     ", kind " + std::to_string(params.activationKind) +
                                     (blockedIn ? ", blocked in" : "") + (blockedOut ? ", blocked out" : "");
            for (size_t c = 0; c < s.Cout; ++c)
                for (size_t p = 0; p < N; ++p) {
                    const float want = epilogue(ref[c * N + p], c, params);
                    // Blocked output goes by channel group, then pixel, then channel within the
                    // group. With N = 54, channel 10 at pixel 5 is at 432 + 40 + 2 = 474, against
                    // 545 in the plain layout.
                    const size_t at = blockedOut ? (c / 8) * 8 * N + 8 * p + c % 8 : c * N + p;
                    // Rounding errors grow with the K products summed, hence the square root: K =
                    // 144 allows 0.0024 around zero, and more for larger results.
                    ASSERT_NEAR(out[at], want, 2e-4f * (1.f + std::fabs(want)) * std::sqrt(float(K)))
                        << what << " channel " << c << " pixel " << p;
                }
            // Filler channels of a blocked output are zero products, left alone by the epilogue.
            for (size_t c = s.Cout; blockedOut && c < roundUp8(s.Cout); ++c)
                for (size_t p = 0; p < N; ++p)
                    ASSERT_EQ(out[(c / 8) * 8 * N + 8 * p + c % 8], 0.f) << what << " filler " << c;
            // Filler channels belong to a blocked output, so the guard region begins after them.
            const size_t written = (blockedOut ? roundUp8(s.Cout) : s.Cout) * N;
            for (size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 555.f) << what;
        }
}

// Pins the edge cases too: a valid kernel longer than its input and a stride of 0 both give 0, so
// unsigned wrap-around and division by zero must not happen. Without valid, 7 samples at stride 2
// give 4 for kernel sizes 3 and 1 alike.
TEST(FastConvolution, OutputSizes) {
    struct Case {
        size_t in, k, stride;
        bool valid;
        size_t out;
    };
    const Case cases[] = {{6, 2, 2, true, 2}, {5, 3, 2, true, 1}, {7, 3, 2, false, 4},
                          {7, 1, 2, false, 4}, {2, 3, 1, true, 0}, {1, 5, 1, true, 0},
                          {9, 3, 0, false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(convOutputSize(c.in, c.k, c.stride, c.valid), c.out)
            << c.in << " " << c.k << " " << c.stride << " " << c.valid;
}

// Null params mean no scale, bias or activation, and format 0 needs neither a code range nor a
// blocking. Each output channel has 4 * 9 = 36 weights.
TEST(FastConvolution, NullParamsGiveTheBareProduct) {
    const ConvShape s{"3x3", 4, 6, 8, 8, 3, 3, 1, 1, false};
    const auto input = randomValues(4 * 64, 1);
    const auto weights = randomValues(6 * 36, 2);
    int outH, outW;
    const auto ref = opencvConvolution(input, weights, s, outH, outW);
    std::vector<float> out(6 * 64);
    fastConvolution(out.data(), input.data(), weights.data(), 8, 8, 4, 6, 3, 3, 1, 1, 0, 1, 1,
                    nullptr, 0, nullptr, nullptr);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], ref[i], 1e-4f) << i;
}

// The cases cover short last chunks (20 columns in chunks of 8 leave 4), a single exact chunk, a K
// below the chunk length, and row counts that leave a group incomplete.
TEST(PackWeightRows8, PlacesEveryElementAtItsChunkPosition) {
    struct Case {
        size_t Cout, K, L;
    };
    for (const Case& c : {Case{8, 20, 8}, Case{16, 27, 10}, Case{13, 72, 72}, Case{3, 5, 64}}) {
        const size_t M8 = roundUp8(c.Cout);
        const auto rows = randomValues(c.Cout * c.K, 3);
        std::vector<float> packed(M8 * c.K, 42.f);
        for (size_t r = 0; r < c.Cout; r += 8)
            packWeightRows8(rows.data() + r * c.K, packed.data(), r, M8, c.K, c.L,
                            std::min<size_t>(8, c.Cout - r));
        for (size_t r = 0; r < M8; ++r)
            for (size_t k = 0; k < c.K; ++k) {
                // Filler rows must be written as zeros, not skipped: with 13 rows, rows 13 to 15
                // have to replace the 42 fill.
                const float want = r < c.Cout ? rows[r * c.K + k] : 0.f;
                ASSERT_EQ(packed[chunkedIndex(r, k, c.K, M8, c.L)], want) << r << "," << k;
            }
    }
}

// Bilinear sampling as the deformable convolution defines it, one value at a time.
float sample(const std::vector<float>& in, size_t c, size_t H, size_t W, float y, float x) {
    // Finds the lower neighbour i and the fraction f. On 9 samples 2.25 gives i = 2 and f = 0.25,
    // while -3 gives 0 and 0. From 8 upward it gives i = 7 and f = 1, which yields the last sample
    // while i + 1 stays inside the image.
    auto axis = [](float v, size_t n, long& i, float& f) {
        if (n < 2) { i = 0; f = 0; return; }
        if (!(v >= 0)) { i = 0; f = 0; }  // NaN too
        else if (v >= float(n - 1)) { i = long(n) - 2; f = 1; }
        else { i = long(std::floor(v)); f = v - float(i); }
    };
    long iy, ix;
    float fy, fx;
    axis(y, H, iy, fy);
    axis(x, W, ix, fx);
    // Both neighbours are read even when their weight is zero, so on an axis of one sample the
    // second must be the first again.
    const long iy1 = H < 2 ? iy : iy + 1, ix1 = W < 2 ? ix : ix + 1;
    auto I = [&](long yy, long xx) { return in[(c * H + size_t(yy)) * W + size_t(xx)]; };
    return (1 - fy) * (1 - fx) * I(iy, ix) + (1 - fy) * fx * I(iy, ix1) + fy * (1 - fx) * I(iy1, ix) +
           fy * fx * I(iy1, ix1);
}

// Cin has to be a multiple of groups, because a channel's group is its index divided by the
// channels per group.
struct DeformShape {
    size_t Cin, Cout, H, W, k, stride, pad, groups;
};

// Groups share offsets, not weights: each input channel feeds every output channel, and its group
// just chooses where it is sampled. Sums are kept in double to hold the reference's own rounding
// down.
std::vector<double> deformableReference(const std::vector<float>& input, const std::vector<float>& offsets,
                                        const std::vector<float>& weights, const DeformShape& s,
                                        size_t outH, size_t outW) {
    const size_t N = outH * outW, taps = s.k * s.k, per = s.Cin / s.groups;
    std::vector<double> out(s.Cout * N, 0.0);
    for (size_t p = 0; p < N; ++p) {
        const size_t oy = p / outW, ox = p % outW;
        for (size_t c = 0; c < s.Cin; ++c)
            for (size_t t = 0; t < taps; ++t) {
                const size_t g = c / per, ky = t / s.k, kx = t % s.k;
                // Offsets are planes of N values, dy before dx for each tap of each group. With 9
                // taps, group 1 and tap 2 use planes 22 and 23.
                const float dy = offsets[((g * taps + t) * 2) * N + p];
                const float dx = offsets[((g * taps + t) * 2 + 1) * N + p];
                // Output row 3 at stride 2 and pad 1 with kernel row 2 samples input row 6 - 1 + 2
                // = 7, before dy is added.
                const float v = sample(input, c, s.H, s.W, float(oy * s.stride) - float(s.pad) + ky + dy,
                                       float(ox * s.stride) - float(s.pad) + kx + dx);
                for (size_t o = 0; o < s.Cout; ++o) out[o * N + p] += double(weights[(o * s.Cin + c) * taps + t]) * v;
            }
    }
    return out;
}

// Runs each shape with plain and pixel-block offsets and with plain and blocked input; the four
// runs of a shape each draw new random data.
TEST(FastDeformableConvolution, MatchesAScalarBilinearReference) {
    const DeformShape shapes[] = {
        {4, 6, 7, 9, 3, 1, 1, 1},   // same mode, N not a multiple of 8
        {6, 9, 8, 8, 3, 1, 0, 2},   // valid mode, two groups
        {8, 8, 9, 11, 3, 2, 1, 2},  // stride 2
        {3, 5, 1, 6, 3, 1, 1, 1},   // one row: samples clamp without a second row
        {3, 5, 6, 1, 3, 1, 1, 1},   // one column: no right neighbour to read
        {9, 8, 5, 5, 3, 1, 1, 3},   // groups of 3 channels, read two at a time
        {16, 8, 6, 7, 3, 1, 1, 2},  // groups of whole 8-channel blocks
        {41, 8, 6, 6, 3, 1, 1, 1},  // several depth blocks
        {16, 16, 20, 20, 3, 1, 1, 1},  // large enough to run on the pool
    };
    int v = 0;
    for (const DeformShape& s : shapes)
        for (const bool pixelBlocks : {false, true})
            for (const bool blockedIn : {false, true}) {
                ++v;
                const bool valid = s.pad == 0 && s.k > 1;
                const size_t outW = convOutputSize(s.W, s.k, s.stride, valid);
                const size_t outH = convOutputSize(s.H, s.k, s.stride, valid);
                const size_t N = outW * outH, taps = s.k * s.k;
                const auto input = randomValues(s.Cin * s.H * s.W, 10 + v);
                // Offsets of up to 3 pixels reach well outside the image.
                const auto offsets = randomValues(s.groups * taps * 2 * N, 20 + v, -3.f, 3.f);
                const auto weights = randomValues(s.Cout * s.Cin * taps, 30 + v);
                const auto ref = deformableReference(input, offsets, weights, s, outH, outW);
                // Pixels are stored in blocks of 8 with two offsets each, hence 16 floats per tap.
                // The last block may be partly filled: 63 pixels take 8 blocks.
                std::vector<float> blocks(s.groups * ((N + 7) / 8) * taps * 16);
                if (pixelBlocks) offsetsToPixelBlocks(offsets.data(), blocks.data(), taps, N, s.groups);
                const auto in = blockedIn ? toBlocked(input, s.Cin, s.H * s.W) : input;
                std::vector<float> out(s.Cout * N);
                // Half the runs cut depth blocks of 50, which start inside a channel's taps.
                const ConvKernelBlocking blocking{int32_t(8 * taps), 50};
                fastDeformableConvolution(out.data(), in.data(), pixelBlocks ? blocks.data() : offsets.data(),
                                          weights.data(), s.W, s.H, s.Cin, s.Cout, s.k, s.k, s.pad, s.pad,
                                          0, s.stride, s.stride, s.groups, nullptr,
                                          (pixelBlocks ? kConvOffsetPixelBlocks : 0) |
                                              (blockedIn ? kConvBlockedInput : 0),
                                          nullptr, (v % 4 == 1 || v % 4 == 2) ? &blocking : nullptr);
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_NEAR(out[i], ref[i], 1e-4 * (1 + std::fabs(ref[i])))
                        << s.Cin << "x" << s.H << "x" << s.W << " groups " << s.groups
                        << " pixel blocks " << pixelBlocks << " blocked " << blockedIn << " at " << i;
            }
}

// Samples on the edges and past them, exact corners and non-finite offsets: every
// path (plain, blocked, pixel blocks) reads inside the image, follows the edge rule and
// gives the same panels.
TEST(FastDeformableConvolution, EdgeAndNonFiniteOffsetsFollowTheEdgeRule) {
    // Kernel 3, pad 1 and stride 1 keep the image size, so N counts input and output pixels alike.
    const DeformShape s{9, 5, 5, 11, 3, 1, 1, 1};
    const size_t N = s.H * s.W, taps = 9;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Target positions along an axis of n samples, as functions of n.
    const std::vector<std::function<float(float)>> targets = {
        [](float) { return 0.f; },          [](float) { return -0.f; },
        [](float) { return -1e-7f; },       [](float n) { return n - 1; },
        [](float n) { return n - 1.5f; },   [](float n) { return std::nextafter(n - 1, 0.f); },
        [](float) { return 2.f; },          [](float) { return -0.5f; },
        [](float n) { return n - 0.5f; },   [](float n) { return n + 0.25f; },
        [=](float) { return inf; },         [=](float) { return -inf; },
        [=](float) { return nan; },         [](float) { return 1e30f; },
        [](float) { return -1e30f; },
    };
    std::vector<float> offsets(taps * 2 * N);
    for (size_t t = 0; t < taps; ++t)
        for (size_t p = 0; p < N; ++p) {
            // Where this tap would sample without an offset; the integer divisions split p into
            // row and column, and t into kernel row and column.
            const float y = float(p / s.W) - 1 + float(t / 3), x = float(p % s.W) - 1 + float(t % 3);
            // Subtracting the undisplaced position makes the sample land on the target once it is
            // added back. Tiny targets can round away on the way: from row 3, -1e-7 ends up as
            // exactly 0.
            offsets[(t * 2) * N + p] = targets[(p + t) % targets.size()](float(s.H)) - y;
            // The other index formula makes the axes walk the targets in different orders, so rows
            // and columns meet different edge cases: for p = 1 and t = 0, y takes target 1 and x
            // target 3.
            offsets[(t * 2 + 1) * N + p] = targets[(3 * p + 5 * t) % targets.size()](float(s.W)) - x;
        }
    const auto input = randomValues(s.Cin * N, 3);
    const auto weights = randomValues(s.Cout * s.Cin * taps, 4);
    const auto ref = deformableReference(input, offsets, weights, s, s.H, s.W);
    std::vector<float> blocks(roundUp8(N) * taps * 2);
    offsetsToPixelBlocks(offsets.data(), blocks.data(), taps, N, 1);
    std::vector<float> plain;  // the first run's output, which every layout repeats bit for bit
    for (const bool pixelBlocks : {false, true})
        for (const bool blockedIn : {false, true}) {
            const auto in = blockedIn ? toBlocked(input, s.Cin, N) : input;
            std::vector<float> out(s.Cout * N);
            fastDeformableConvolution(out.data(), in.data(), pixelBlocks ? blocks.data() : offsets.data(),
                                      weights.data(), s.W, s.H, s.Cin, s.Cout, 3, 3, 1, 1, 0, 1, 1, 1, nullptr,
                                      (pixelBlocks ? kConvOffsetPixelBlocks : 0) | (blockedIn ? kConvBlockedInput : 0),
                                      nullptr, nullptr);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], ref[i], 1e-4 * (1 + std::fabs(ref[i])))
                    << "pixel blocks " << pixelBlocks << " blocked " << blockedIn << " at " << i;
            if (plain.empty()) plain = out;
            // Exact comparison is deliberately stricter than the tolerance above: a layout path
            // that adds the same products in another order can fail here. A NaN in the output
            // would fail as well, since it is not equal to itself.
            EXPECT_EQ(out, plain) << "pixel blocks " << pixelBlocks << " blocked " << blockedIn;
        }
}

// Without displacement each sample falls on a pixel, so both operators compute the same sum
// wherever the whole kernel lies inside the image.
TEST(FastDeformableConvolution, ZeroOffsetsEqualThePlainConvolutionInside) {
    const size_t C = 5, Co = 7, H = 9, W = 10;
    const auto input = randomValues(C * H * W, 1);
    const auto weights = randomValues(Co * C * 9, 2);
    const std::vector<float> offsets(9 * 2 * H * W, 0.f);
    std::vector<float> plain(Co * H * W), deformed(Co * H * W);
    fastConvolution(plain.data(), input.data(), weights.data(), W, H, C, Co, 3, 3, 1, 1, 0, 1, 1,
                    nullptr, 0, nullptr, nullptr);
    fastDeformableConvolution(deformed.data(), input.data(), offsets.data(), weights.data(), W, H, C,
                              Co, 3, 3, 1, 1, 0, 1, 1, 1, nullptr, 0, nullptr, nullptr);
    size_t border = 0;
    for (size_t o = 0; o < Co; ++o)
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x) {
                const size_t i = (o * H + y) * W + x;
                // Leaves a margin of one pixel, the reach of a 3 x 3 kernel; of the 9 x 10 outputs
                // 7 x 8 = 56 per channel are compared.
                if (y > 0 && y + 1 < H && x > 0 && x + 1 < W) {
                    ASSERT_NEAR(deformed[i], plain[i], 1e-5f) << o << "," << y << "," << x;
                } else if (std::fabs(deformed[i] - plain[i]) > 1e-4f) {
                    ++border;  // outside taps: zeros in one, edge values in the other
                }
            }
    // At least one border pixel has to differ, or the two operators would no longer be treating
    // the outside of the image differently.
    EXPECT_GT(border, 0u);
}

}  // namespace
}  // namespace velkora
