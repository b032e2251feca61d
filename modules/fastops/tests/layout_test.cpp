/*
 * Checks the routines that rearrange, pad, enlarge and copy planes, and the processor that applies
 * scale, bias and activation to finished blocks. Layout tests number the source elements, so that
 * each output value tells which element it came from, and prefill the destination with -1, so that
 * unwritten places show. The blocked layout stores channels in groups of eight, and channels that
 * fill up the last group must be zero.
 */
#include <cmath>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "velkora/fastops/gemm.h"
#include "velkora/fastops/layout.h"
#include "velkora/fastops/result_processor.h"

namespace velkora {
namespace {

// Plain source whose values name their positions: element i holds i + 1.
std::vector<float> namedPlanes(size_t C, size_t H, size_t W) {
    std::vector<float> v(C * H * W);
    // Whole numbers are exact in a float up to 2^24, and the longest vector built here has
    // 1,048,579 elements, so the tests can compare for equality.
    std::iota(v.begin(), v.end(), 1.f);
    return v;
}

// Blocked order is channel group, then pixel, then channel within the group. With H = 2 and W = 3,
// channel 10 at y = 1, x = 2 lies at (6 + 5) * 8 + 2 = 90; in plain order it lies at (20 + 1) * 3
// + 2 = 65.
float at(const std::vector<float>& t, bool blocked, size_t c, size_t y, size_t x, size_t H, size_t W) {
    return blocked ? t[((c / 8) * H * W + y * W + x) * 8 + c % 8] : t[(c * H + y) * W + x];
}

struct PlaneShape {
    size_t C, H, W;
};

// Tiny planes, and planes wide enough for whole 8-pixel runs with a ragged tail,
// filler channels and a split over the workers.
const PlaneShape kPlaneShapes[] = {{3, 2, 3}, {13, 100, 45}};

TEST(Layout, PadWithBorderFillsEachModeInBothLayouts) {
    for (const auto [C, H, W] : kPlaneShapes)
    for (const bool blocked : {false, true})
        for (const int mode : {kBorderWrap, kBorderReplicate, 2}) {
            const size_t PH = H + 2, PW = W + 2;
            const auto src = namedPlanes(C, H, W);
            std::vector<float> d((blocked ? (C + 7) / 8 * 8 : C) * PH * PW, -1.f);
            // Width is passed before height, the reverse of the helpers in these tests. The
            // upsampling calls below do the same.
            padWithBorder(src.data(), d.data(), C, W, H, blocked, mode);
            for (size_t c = 0; c < C; ++c) {
                auto D = [&](size_t y, size_t x) { return at(d, blocked, c, y, x, PH, PW); };
                for (size_t y = 0; y < H; ++y) {
                    for (size_t x = 0; x < W; ++x) ASSERT_EQ(D(y + 1, x + 1), src[(c * H + y) * W + x]);
                    const float first = src[(c * H + y) * W], last = src[(c * H + y) * W + W - 1];
                    // Mode 2 is neither wrap nor replicate: the left and right columns then keep
                    // the -1 they were filled with.
                    const float left = mode == kBorderWrap ? last : mode == kBorderReplicate ? first : -1.f;
                    const float right = mode == kBorderWrap ? first : mode == kBorderReplicate ? last : -1.f;
                    ASSERT_EQ(D(y + 1, 0), left) << "mode " << mode << " blocked " << blocked;
                    ASSERT_EQ(D(y + 1, PW - 1), right) << "mode " << mode << " blocked " << blocked;
                }
                for (size_t x = 0; x < PW; ++x) {
                    // Top and bottom rows repeat the nearest inner row in each mode, corners
                    // included; even wrap mode does not take them from the opposite edge.
                    ASSERT_EQ(D(0, x), D(1, x));
                    ASSERT_EQ(D(PH - 1, x), D(PH - 2, x));
                }
            }
            // Filler channels are zero wherever the mode writes.
            const size_t x0 = mode == 2 ? 1 : 0;
            // The condition on blocked skips this loop for plain output. With C = 13 it visits
            // channels 13 to 15.
            for (size_t c = C; blocked && c < (C + 7) / 8 * 8; ++c)
                for (size_t y = 0; y < PH; ++y)
                    for (size_t x = x0; x < PW - x0; ++x) ASSERT_EQ(at(d, true, c, y, x, PH, PW), 0.f) << "filler";
        }
}

TEST(Layout, UpsamplingRepeatsEachValueOverATwoByTwoSquare) {
    for (const auto [C, H, W] : kPlaneShapes)
    for (const bool blocked : {false, true}) {
        const auto src = namedPlanes(C, H, W);
        const size_t stored = blocked ? (C + 7) / 8 * 8 : C;
        std::vector<float> up(stored * 4 * H * W, -1.f);
        upsample2x(src.data(), up.data(), C, W, H, blocked);
        std::vector<float> bordered(stored * (2 * H + 2) * (2 * W + 2), -1.f);
        upsample2xWithBorder(src.data(), bordered.data(), C, W, H, blocked, kBorderReplicate);
        for (size_t c = 0; c < C; ++c)
            for (size_t y = 0; y < 2 * H; ++y)
                for (size_t x = 0; x < 2 * W; ++x) {
                    // Integer halving maps each 2 x 2 square to one source pixel: y = 5, x = 2
                    // reads source row 2, column 1.
                    const float want = src[(c * H + y / 2) * W + x / 2];
                    ASSERT_EQ(at(up, blocked, c, y, x, 2 * H, 2 * W), want);
                    ASSERT_EQ(at(bordered, blocked, c, y + 1, x + 1, 2 * H + 2, 2 * W + 2), want);
                }
        const size_t BH = 2 * H + 2, BW = 2 * W + 2;
        // Channel 2 exists in both shapes. Its plane starts at 2 * H * W and ends at 3 * H * W -
        // 1, the two values its opposite corners must repeat.
        EXPECT_EQ(at(bordered, blocked, 2, 0, 0, BH, BW), src[2 * H * W]);  // replicated corner
        EXPECT_EQ(at(bordered, blocked, 2, BH - 1, BW - 1, BH, BW), src[3 * H * W - 1]);
        for (size_t c = C; c < stored; ++c)
            for (size_t p = 0; p < 4 * H * W; ++p) ASSERT_EQ(at(up, true, c, p / (2 * W), p % (2 * W), 2 * H, 2 * W), 0.f);
    }
}

TEST(Layout, TransposeToBlockedReadsOnlyTheSource) {
    // Whole tiles, a ragged pixel tail, ragged filler channels, and a split over the workers.
    for (const auto& [C, P] : {std::pair<size_t, size_t>{16, 24}, {11, 13}, {3, 5}, {19, 5003}}) {
        const auto src = namedPlanes(C, 1, P);  // exactly C x P values: no padding to read
        const size_t C8 = (C + 7) / 8 * 8;
        std::vector<float> d(C8 * P, -1.f);
        EXPECT_TRUE(transposeToBlocked(src.data(), d.data(), C, P));
        // Runs over the filler channels too: C = 11 is stored as 16, and channels 11 to 15 must
        // have been written as zeros.
        for (size_t c = 0; c < C8; ++c)
            for (size_t p = 0; p < P; ++p)
                ASSERT_EQ(d[(c / 8) * P * 8 + p * 8 + c % 8], c < C ? src[c * P + p] : 0.f) << c << "," << p;
    }
    // With nothing to move, the null pointers must not be read, and the result tells whether the
    // processor has a kernel level above 0.
    EXPECT_EQ(transposeToBlocked(nullptr, nullptr, 0, 0), gemmKernelLevel() != 0);
}

TEST(Layout, CopyFloatsCopiesExactlyTheRangeInEveryPart) {
    for (const size_t n : {size_t(0), size_t(5), size_t(3 * 16384 + 7), size_t(1 << 20) + 3}) {
        const auto src = namedPlanes(1, 1, n);
        // The one extra element must keep its -1, which shows that no part of the copy runs past
        // the end.
        std::vector<float> d(n + 1, -1.f);
        copyFloats(src.data(), d.data(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(d[i], src[i]) << n << " at " << i;
        EXPECT_EQ(d[n], -1.f) << n;
    }
}

TEST(Layout, OffsetsToPixelBlocks) {
    // Eleven pixels need two blocks of eight; the second has three real pixels and five zeros.
    const size_t taps = 2, pixels = 11, groups = 2;
    std::vector<float> src(groups * taps * 2 * pixels);
    std::iota(src.begin(), src.end(), 1.f);
    const size_t blocks = 2;
    std::vector<float> d(groups * blocks * taps * 16, -1.f);
    offsetsToPixelBlocks(src.data(), d.data(), taps, pixels, groups);
    for (size_t g = 0; g < groups; ++g)
        for (size_t b = 0; b < blocks; ++b)
            for (size_t t = 0; t < taps; ++t)
                for (size_t axis = 0; axis < 2; ++axis)
                    for (size_t j = 0; j < 8; ++j) {
                        const size_t p = 8 * b + j;
                        // The source keeps a full plane of pixels per group, tap and axis; the
                        // result puts the pixel block ahead of the tap. For g = 1, b = 1, t = 0,
                        // axis = 1, j = 2 the pixel is 10, the source index 65 with value 66, and
                        // the destination index 106.
                        const float want = p < pixels ? src[((g * taps + t) * 2 + axis) * pixels + p] : 0.f;
                        ASSERT_EQ(d[((g * blocks + b) * taps + t) * 16 + axis * 8 + j], want);
                    }
}

// The three flags choose which parameter arrays are passed; the others are null. x fills the block
// beforehand and want is the expected value after it.
struct EpilogueCase {
    const char* name;
    int32_t kind;
    bool slopes, bias, scale;
    float x, want;
};

TEST(ResultProcessor, AppliesScaleBiasAndActivationAlikeInBothLayouts) {
    // Scale comes first, then bias, then the activation: -1 becomes -2, then -1.5, and the
    // negative slope makes it -0.375. A positive input of 1 gives 2.5, with the slope not applied.
    const float slope = 0.25f, bias = 0.5f, scale = 2.f;
    const EpilogueCase cases[] = {
        {"all null, kind 0: unchanged", 0, false, false, false, -3.f, -3.f},
        {"leaky", 0, true, true, true, -1.f, 0.25f * (2.f * -1.f + 0.5f)},
        {"leaky positive", 1, true, true, true, 1.f, 2.5f},
        {"negative kind is leaky", -1, true, false, false, -2.f, -0.5f},
        {"ELU without slopes", 2, false, false, false, -1.f, std::exp(-1.f) - 1.f},
        {"ELU with slopes", 2, true, false, false, -1.f, 0.25f * (std::exp(-1.f) - 1.f)},
        {"tanh at 50", 3, false, false, false, 50.f, std::tanh(50.f)},
        {"tanh past 50", 3, false, false, false, 50.5f, 1.f},
        {"tanh past -50", 3, false, false, false, -51.f, -1.f},
        {"kind 7: untouched", 7, true, true, true, -3.f, -3.f},
    };
    const std::vector<float> slopes(8, slope), biases(8, bias), scales(8, scale);
    for (const EpilogueCase& c : cases) {
        const ResultProcessorReluBias p({c.slopes ? slopes.data() : nullptr, c.bias ? biases.data() : nullptr,
                                         c.scale ? scales.data() : nullptr, c.kind});
        std::vector<float> plain(3 * 5, c.x), blocked(8 * 2, c.x);
        p.process(plain.data(), 5, 0, 3, 0, 2, 0);  // 3 rows, 2 of 5 columns
        p.process(blocked.data(), 2, 0, 8, 0, 2, 1);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(plain[i * 5], c.want) << c.name;
            // Column 2 lies in the row but beyond the two columns passed in, so it must keep its
            // input value.
            EXPECT_EQ(plain[i * 5 + 2], c.x) << c.name << ": outside the block";
        }
        for (float v : blocked) EXPECT_FLOAT_EQ(v, c.want) << c.name << " (blocked)";
    }
}

TEST(ResultProcessor, BlockedPanelReadsOnlyItsRealChannels) {
    // Three channels' worth of parameters: a read past them would be a fault.
    const std::vector<float> bias = {1.f, 2.f, 3.f};
    const ResultProcessorReluBias p({nullptr, bias.data(), nullptr, 0});
    std::vector<float> block(8 * 4, 0.f);
    // Three rows are passed for a panel that is eight wide; lanes 3 to 7 must stay at 0.
    p.process(block.data(), 4, 0, 3, 0, 4, 1);
    for (size_t j = 0; j < 4; ++j)
        for (size_t c = 0; c < 8; ++c) EXPECT_EQ(block[8 * j + c], c < 3 ? bias[c] : 0.f);
}

}  // namespace
}  // namespace velkora
