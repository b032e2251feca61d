/*
 * Checks the engine's layers against independent answers: plain reference loops, values worked by
 * hand, and OpenCV's own convolution. A test usually builds a weight record, passes it through the
 * weight writer and reader to get a packed layer, runs the layer on pseudo-random input and
 * compares the floats within a tolerance. Inputs and outputs may be planar or blocked in groups of
 * eight channels, so helpers convert between the two layouts before anything is compared. The
 * later tests cover padding, upsampling, pooling, image conversion and the three-layer deformable
 * block, whose blocked layout is switched through a process-wide setting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <opencv2/dnn.hpp>

#include "engine_fixtures.h"
#include "velkora/core/check.h"
#include "velkora/fastops/testing/fast_ops_environment.h"
#include "velkora/inference/engine_network_builder.h"

namespace velkora {

// Every test of this binary runs on the started worker pool, as the program's stages
// do, so the layers' and graphs' parallel loops are split over its threads.
const auto* const fastOpsEnvironment = ::testing::AddGlobalTestEnvironment(new FastOpsEnvironment);

namespace {

using testing::randomValues;
using testing::referenceConvolution;
using testing::tensorOf;

// Blocked data holds channels in groups of 8, and within a group the 8 values of one pixel lie
// side by side. With 4 pixels, channel 10 of pixel 2 is at (1 * 4 + 2) * 8 + 2 = 50. Only the
// given channels are read, so padding channels at the end of the last group are dropped and go
// unchecked.
std::vector<float> fromBlocked(const float* data, size_t channels, size_t pixels) {
    std::vector<float> planar(channels * pixels);
    for (size_t c = 0; c < channels; ++c)
        for (size_t p = 0; p < pixels; ++p) planar[c * pixels + p] = data[(c / 8 * pixels + p) * 8 + c % 8];
    return planar;
}

// The inverse of fromBlocked. The channel count is rounded up to a multiple of 8, so 3 channels of
// 4 pixels take 32 floats, and the lanes without a source channel stay 0.
std::vector<float> toBlockedCopy(const std::vector<float>& planar, size_t channels, size_t pixels) {
    std::vector<float> blocked((channels + 7) / 8 * 8 * pixels, 0.f);
    for (size_t c = 0; c < channels; ++c)
        for (size_t p = 0; p < pixels; ++p) blocked[(c / 8 * pixels + p) * 8 + c % 8] = planar[c * pixels + p];
    return blocked;
}

// The allowed error is absolute near zero and relative for large values: with a tolerance of 1e-4,
// an expected 9 may be off by 1e-3. A failed ASSERT leaves this helper only, so the calling test
// goes on with its next case.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance,
                const std::string& what) {
    // The size must be settled first, because the loop indexes both vectors by the length of
    // actual.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance * (1.f + std::fabs(expected[i]))) << what << " at " << i;
}

// Goes through the real writer and reader rather than filling an EngineLayer by hand, so the tests
// run on weights packed just as a loaded network has them. Only the first layer is kept; it is
// moved out before the network is destroyed.
EngineLayer layerOf(const EngineWeightRecord& record) {
    std::ostringstream out;
    writeEngineWeights(out, {record});
    EngineNetwork net = testing::readNetwork(out.str());
    return std::move(net[0]);
}

// Stores the record's float weights as codes of the format over [-1, 1).
void quantise(EngineWeightRecord& r, int format) {
    // The floats are taken out before setCodes8 or setCodes16 replaces the record's weights.
    const std::vector<float> w = testing::recordWeights(r);
    r.quantMin = -1.f, r.quantMax = 1.f;
    // The weights must lie in [-1, 1]: -1 becomes 0, 0 becomes 127 and 1 becomes 254, while 1.1
    // would give 267 and wrap to 11. Rounding loses precision, which does no harm as long as the
    // expected values are computed from the record after this step. A float record keeps its
    // weights.
    if (format == kWeightsUint8) {
        std::vector<uint8_t> codes(w.size());
        for (size_t i = 0; i < w.size(); ++i) codes[i] = uint8_t(std::lround((w[i] + 1.f) * 127.f));
        r.setCodes8(codes);
    } else if (format == kWeightsUint16) {
        std::vector<uint16_t> codes(w.size());
        for (size_t i = 0; i < w.size(); ++i) codes[i] = uint16_t(std::lround((w[i] + 1.f) * 32767.f));
        r.setCodes16(codes);
    }
}

// The cases cross kernel sizes, strides, both padding modes and the three weight formats, with
// channel counts such as 3, 5 and 17 that do not fill whole groups of 8. One reference result
// serves all four layout combinations of a case.
TEST(EngineLayer, ConvolutionMatchesThePlainReferenceInEveryLayout) {
    struct Case {
        int k, stride;
        bool valid;
        int inC, outC, size, activation, format;
    } cases[] = {
        {3, 1, false, 3, 5, 9, kActivationLeakyRelu, kWeightsFloat32},
        {3, 2, false, 8, 8, 9, kActivationNone, kWeightsFloat32},
        {3, 1, true, 16, 12, 10, kActivationTanh, kWeightsFloat32},
        {1, 1, true, 5, 3, 7, kActivationElu, kWeightsFloat32},
        {4, 2, false, 4, 9, 8, kActivationLeakyRelu, kWeightsUint8},
        {5, 1, false, 6, 4, 7, kActivationTanh, kWeightsUint16},
        {3, 1, false, 40, 17, 6, kActivationLeakyRelu, kWeightsFloat32},  // several chunks
    };
    for (const Case& c : cases) {
        NetworkBuilder b(c.k * 100 + c.inC);
        b.conv({c.inC, c.size, c.size}, c.outC, c.k, c.stride, c.valid);
        EngineWeightRecord r = b.records[0];
        // Must come before both layerOf and referenceConvolution, so that the layer and the
        // reference work from the same rounded weights.
        quantise(r, c.format);
        const EngineLayer l = layerOf(r);
        const size_t inPixels = size_t(c.size) * c.size, outPixels = size_t(r.outWidth) * r.outHeight;
        const std::vector<float> input = randomValues(size_t(c.inC) * inPixels, 7);
        const std::vector<float> expected = referenceConvolution(r, input, c.activation);
        const std::string what = "kernel " + std::to_string(c.k) + " stride " + std::to_string(c.stride) +
                                 " format " + std::to_string(c.format);
        for (int flags : {0, kLayoutBlockedInput, kLayoutBlockedOutput, kLayoutBlockedInput | kLayoutBlockedOutput}) {
            const bool blockedIn = flags & kLayoutBlockedInput, blockedOut = flags & kLayoutBlockedOutput;
            // The comparison relies on the numeric order of the activation constants: those above
            // leaky ReLU are skipped for blocked output.
            if (blockedOut && c.activation > kActivationLeakyRelu) continue;  // the graphs never ask so
            EngineTensor in = tensorOf(blockedIn ? toBlockedCopy(input, c.inC, inPixels) : input), out;
            l.convolve(in, out, c.activation, flags);
            // A planar result is taken at its full reported size, so expectNear also catches a
            // wrong output size. A blocked one is read by channel and pixel count, since its last
            // group may hold padding channels.
            std::vector<float> got = blockedOut ? fromBlocked(out.data, c.outC, outPixels)
                                                : std::vector<float>(out.data, out.data + out.size);
            expectNear(got, expected, 1e-4f, what + " flags " + std::to_string(flags));
        }
    }
}

TEST(EngineLayer, ActivationEdgeValues) {
    NetworkBuilder b;
    // Weight 1, bias 0 and a 1 x 1 kernel make the convolution hand its input on unchanged, so the
    // output shows the activation alone.
    b.weight = [](size_t, int, int, float& v) { return v = 1.f, true; };
    b.bias = [](size_t, int) { return 0.f; };
    b.conv({1, 4, 1}, 1, 1, 1, true);
    const EngineLayer l = layerOf(b.records[0]);
    // Four pixels cover a small negative and a small positive value and both far ends. Leaky ReLU
    // scales negatives by 0.2, so -60 becomes -12; at 60 tanh has reached 1 in float precision.
    const EngineTensor in = tensorOf({-1.f, 2.f, 60.f, -60.f});
    struct Case {
        int kind;
        std::vector<float> out;
    } cases[] = {
        {kActivationNone, {-1.f, 2.f, 60.f, -60.f}},
        {kActivationLeakyRelu, {-0.2f, 2.f, 60.f, -12.f}},
        {kActivationElu, {0.2f * (std::exp(-1.f) - 1.f), 2.f, 60.f, 0.2f * (std::exp(-60.f) - 1.f)}},
        {kActivationTanh, {std::tanh(-1.f), std::tanh(2.f), 1.f, -1.f}},
    };
    for (const Case& c : cases) {
        EngineTensor out;
        l.convolve(in, out, c.kind, 0);
        ASSERT_EQ(out.size, 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out.data[i], c.out[i]) << "kind " << c.kind << " at " << i;
        if (c.kind == kActivationTanh) {
            // EXPECT_FLOAT_EQ tolerates a few units in the last place. This asks for exactly 1, so
            // a tanh approximation that overshoots slightly is caught.
            EXPECT_EQ(out.data[2], 1.f);
        }
    }
}

TEST(EngineLayer, DeformableConvolutionMatchesThePlainReference) {
    struct Case {
        int inC, outC, groups, size;
        bool valid;
        int flags;
    } cases[] = {
        {4, 6, 1, 7, false, 0},
        {8, 8, 2, 9, true, 0},
        {16, 8, 1, 8, false, kLayoutBlockedInput},
        {8, 5, 1, 9, false, kLayoutPixelBlockedOffsets},
        {16, 16, 2, 10, true, kLayoutBlockedInput | kLayoutBlockedOutput},
    };
    for (const Case& c : cases) {
        NetworkBuilder b(c.inC + c.size);
        b.conv({c.inC, c.size, c.size}, c.outC, 3, 1, c.valid, c.groups);
        const EngineWeightRecord& r = b.records[0];
        const EngineLayer l = layerOf(r);
        const size_t inPixels = size_t(c.size) * c.size, N = size_t(r.outWidth) * r.outHeight;
        const std::vector<float> input = randomValues(size_t(c.inC) * inPixels, 3);
        // Offsets of up to 3 pixels reach past the border, which clamps.
        const std::vector<float> offsets = randomValues(size_t(c.groups) * 18 * N, 11, 3.f);
        // The reference takes planar offsets in each case; only the copy given to the layer is
        // rearranged below.
        const std::vector<float> expected = referenceConvolution(r, input, kActivationLeakyRelu, &offsets);
        EngineTensor in = tensorOf(c.flags & kLayoutBlockedInput ? toBlockedCopy(input, c.inC, inPixels) : input);
        EngineTensor off = tensorOf(offsets), out;
        // This layout is built for a single group, with 18 offsets per pixel, so a case with this
        // flag needs groups = 1.
        if (c.flags & kLayoutPixelBlockedOffsets) {
            // Pixels are rounded up to whole blocks of 8: the 81 pixels of the 9 x 9 case take 88
            // * 18 = 1584 floats, and the unused lanes stay 0. Within a block, each of the 9
            // kernel taps has 8 values of its first offset component and then 8 of its second.
            // Pixel 10, tap 2, component 1 is at (1 * 9 + 2) * 16 + 8 + 2 = 186.
            std::vector<float> blocks((N + 7) / 8 * 8 * 18, 0.f);
            for (size_t p = 0; p < N; ++p)
                for (size_t t = 0; t < 9; ++t)
                    for (size_t d = 0; d < 2; ++d) blocks[(p / 8 * 9 + t) * 16 + d * 8 + p % 8] = offsets[(t * 2 + d) * N + p];
            off = tensorOf(blocks);
        }
        l.convolveDeformable(in, off, out, kActivationLeakyRelu, c.flags);
        std::vector<float> got = c.flags & kLayoutBlockedOutput ? fromBlocked(out.data, c.outC, N)
                                                                : std::vector<float>(out.data, out.data + out.size);
        expectNear(got, expected, 1e-4f, "deformable " + std::to_string(c.inC) + " flags " + std::to_string(c.flags));
    }
}

TEST(EngineLayer, DeformableConvolutionWithZeroOffsetsIsTheConvolutionInside) {
    NetworkBuilder b(5);
    // Valid mode matters here: the kernel never leaves the 8 x 8 input, so the deformable layer's
    // clamping at the border cannot make the results differ. The output is 6 x 6, hence 36 pixels
    // of 18 offsets.
    b.conv({6, 8, 8}, 4, 3, 1, true);
    const EngineLayer l = layerOf(b.records[0]);
    const EngineTensor in = tensorOf(randomValues(6 * 64, 2));
    EngineTensor off = tensorOf(std::vector<float>(18 * 36, 0.f)), a, d;
    l.convolve(in, a, kActivationNone, 0);
    l.convolveDeformable(in, off, d, kActivationNone, 0);
    expectNear(std::vector<float>(d.data, d.data + d.size), std::vector<float>(a.data, a.data + a.size), 1e-5f,
               "zero offsets");
}

TEST(EngineLayer, InnerProductInEveryFormat) {
    // 13 inputs: the 8-bit kernel reads a buffer of 16 with 3 zeros.
    const std::vector<float> x = randomValues(13, 9);
    EngineWeightRecord r;
    // A kernel height of -1 marks the record as an inner product rather than a convolution.
    r.kernelHeight = -1;
    r.inWidth = r.inHeight = 1;
    r.inChannels = 13;
    r.outChannels = 3;
    r.quantMin = -1.f, r.quantMax = 1.f;
    r.biases = {0.5f, -0.25f, 0.f};
    std::vector<uint8_t> codes8(39);
    std::vector<uint16_t> codes16(39);
    std::vector<float> floats(39);
    // Row 0 holds only the lowest 8-bit code and row 1 only the highest, which drives the sums to
    // both ends of the range; row 2 mixes codes, starting at 26 * 37 = 962, which wraps to 194.
    // The largest 16-bit code is 38 * 1601 = 60838, so none of those wrap.
    for (size_t i = 0; i < 39; ++i) {
        codes8[i] = i < 13 ? 0 : i < 26 ? 255 : uint8_t(i * 37);
        codes16[i] = uint16_t(i * 1601);
        floats[i] = float(i % 5) - 2.f;
    }
    // The same record is refilled for each format, while its biases and quantisation range stay as
    // set above.
    for (int format : {kWeightsFloat32, kWeightsUint8, kWeightsUint16}) {
        if (format == kWeightsFloat32) r.setFloatWeights(floats);
        if (format == kWeightsUint8) r.setCodes8(codes8);
        if (format == kWeightsUint16) r.setCodes16(codes16);
        const EngineLayer l = layerOf(r);
        const std::vector<float> w = testing::recordWeights(r);
        EngineTensor in = tensorOf(x), out;
        l.innerProduct(in, out);
        ASSERT_EQ(out.size, 3u);
        for (size_t k = 0; k < 3; ++k) {
            // Summed in double, so that rounding in the expected value stays well below the
            // tolerance of 1e-5.
            double expected = r.biases[k];
            for (size_t j = 0; j < 13; ++j) expected += double(w[k * 13 + j]) * x[j];
            EXPECT_NEAR(out.data[k], expected, 1e-5) << "format " << format << " row " << k;
        }
        if (format == kWeightsUint8) {
            // Codes 0 and 255 stand for -1 and 0.9921875.
            EXPECT_EQ(w[0], -1.f);
            EXPECT_EQ(w[13], 0.9921875f);
        }
    }
}

TEST(EngineLayer, MismatchedTensorsFailAClearCheck) {
    NetworkBuilder b;
    b.conv({4, 6, 6}, 2, 3, 1, false);
    const EngineLayer l = layerOf(b.records[0]);
    // One float short of the 4 * 6 * 6 = 144 the layer expects.
    EngineTensor small = tensorOf(std::vector<float>(4 * 36 - 1)), out;
    EXPECT_THROW(l.convolve(small, out, 0, 0), CheckFailure);
    EngineWeightRecord bad = b.records[0];
    bad.outWidth = 5;  // does not follow from 6 in same mode
    EngineTensor in = tensorOf(std::vector<float>(4 * 36));
    try {
        // Loading and running both sit inside the try, so the message is checked whichever of the
        // two refuses the record.
        layerOf(bad).convolve(in, out, 0, 0);
        ADD_FAILURE() << "a wrong output width was accepted";
    } catch (const CheckFailure& e) {
        EXPECT_NE(e.message().find("output width"), std::string::npos) << e.message();
    }
    // The layer is a convolution, so running it as an inner product must be refused too.
    EXPECT_THROW(l.innerProduct(in, out), CheckFailure);
}

TEST(EngineLayer, WeightStorageRefusesASizeThatCannotBeRounded) {
    AlignedBytes bytes;
    // Rounding this size up to a multiple of 16 or more passes the top of size_t and wraps to 0.
    // The request has to fail instead of yielding a tiny block, and the storage must still report
    // itself empty.
    EXPECT_THROW(bytes.allocate(std::numeric_limits<size_t>::max() - 10), std::bad_alloc);
    EXPECT_EQ(bytes.size(), 0u);
}

TEST(EngineLayer, ToBlockedPadsToWholeGroupsOfEight) {
    NetworkBuilder b;
    b.conv({3, 2, 2}, 1, 1, 1, true);
    const EngineLayer l = layerOf(b.records[0]);
    // Channel c of pixel p holds c * 4 + p + 1, so a value tells where it came from: channel 1 of
    // pixel 2 is 7 and must end up at index 2 * 8 + 1 = 17.
    EngineTensor x = tensorOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // A used scratch: nothing of its old contents may survive.
    EngineTensor scratch = tensorOf(std::vector<float>(200, 7.f));
    l.toBlocked(x, scratch);
    // toBlocked leaves its result in x. The first 32 floats are 4 pixels of 8 channels, and 64
    // zeros follow them.
    ASSERT_EQ(x.size, 32u + 64u);
    for (size_t p = 0; p < 4; ++p)
        for (size_t c = 0; c < 8; ++c) EXPECT_EQ(x.data[p * 8 + c], c < 3 ? float(c * 4 + p + 1) : 0.f);
    for (size_t i = 32; i < x.size; ++i) EXPECT_EQ(x.data[i], 0.f) << i;
}

TEST(EngineLayer, PaddingBorderModes) {
    // One 3 x 2 plane: rows {1 2 3} and {4 5 6}.
    NetworkBuilder b;
    // The layer's input size includes the border: 5 wide and 4 high is the 3 x 2 plane with one
    // pixel added on each side.
    b.conv({1, 5, 4}, 1, 3, 1, true);
    const EngineLayer l = layerOf(b.records[0]);
    const EngineTensor source = tensorOf({1, 2, 3, 4, 5, 6});
    struct Case {
        int mode;
        std::vector<float> out;
    } cases[] = {
        {kBorderWrapColumns, {3, 1, 2, 3, 1, 3, 1, 2, 3, 1, 6, 4, 5, 6, 4, 6, 4, 5, 6, 4}},
        {kBorderReplicateAll, {1, 1, 2, 3, 3, 1, 1, 2, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6}},
    };
    for (const Case& c : cases) {
        EngineTensor out;
        l.padInput(source, out, c.mode);
        EXPECT_EQ(std::vector<float>(out.data, out.data + out.size), c.out) << "mode " << c.mode;
    }
}

TEST(EngineLayer, UpsampleConcatPlanarAndBlocked) {
    // Planar: 1 source channel of 1 x 1 doubled, then 1 skip channel of 2 x 2; 4 x 4 bordered.
    {
        NetworkBuilder b;
        b.conv({2, 4, 4}, 1, 3, 1, true);
        const EngineLayer l = layerOf(b.records[0]);
        // The source pixel is doubled to 2 x 2 and then bordered to 4 x 4, giving 16 sevens. The
        // skip plane already has the doubled size and only gains the border.
        EngineTensor source = tensorOf({7}), skip = tensorOf({1, 2, 3, 4}), out;
        l.upsampleConcat(source, out, skip, false, kBorderReplicateAll);
        const std::vector<float> expected = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                             1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
        EXPECT_EQ(std::vector<float>(out.data, out.data + out.size), expected);
    }
    // Blocked: 8 source channels and 3 skip channels; the skip grows by 5 zero channels.
    {
        NetworkBuilder b;
        b.conv({11, 6, 6}, 8, 3, 1, true);
        const EngineLayer l = layerOf(b.records[0]);
        const std::vector<float> src = randomValues(8 * 4, 1), sk = randomValues(3 * 16, 2);
        EngineTensor source = tensorOf(src), skip = tensorOf(sk), planarOut, blockedOut;
        // The blocked call enlarges the skip tensor it is given, so the planar call works on a
        // copy and both start from the same 3 channels.
        EngineTensor skipCopy = skip;
        l.upsampleConcat(source, planarOut, skipCopy, false, kBorderWrapColumns);
        l.upsampleConcat(source, blockedOut, skip, true, kBorderWrapColumns);
        // The 8 source channels fill one group exactly, so the skip channels can start a group of
        // their own once they are padded from 3 to 8.
        EXPECT_EQ(skip.size, 8u * 16);
        for (size_t i = 3 * 16; i < skip.size; ++i) ASSERT_EQ(skip.data[i], 0.f);
        // 11 channels round up to 16, over 6 x 6 pixels. The comparison below drops the last 5,
        // which the planar result does not have.
        ASSERT_EQ(blockedOut.size, 16u * 36);
        const std::vector<float> unblocked = fromBlocked(blockedOut.data, 16, 36);
        EXPECT_EQ(std::vector<float>(unblocked.begin(), unblocked.begin() + 11 * 36),
                  std::vector<float>(planarOut.data, planarOut.data + planarOut.size));
        // Interior pixel (1, 1) of source channel 2 holds source (0, 0); left border wraps.
        EXPECT_EQ(planarOut.data[2 * 36 + 7], src[2 * 4]);
        // Index 6 is row 1, column 0 of the first skip channel: a left border pixel beside
        // interior row 0. It wraps to that row's last column, which is sk[3].
        EXPECT_EQ(planarOut.data[8 * 36 + 6], sk[3]);
    }
}

TEST(EngineLayer, AveragePoolIgnoresTheOddRowAndColumn) {
    // Each value is its own index in a 5 x 5 plane, so the sums below show which pixels were
    // averaged. Row 4 and column 4 have no partner and must not enter a result; the output has
    // room for just 2 x 2.
    std::vector<float> in(25);
    for (size_t i = 0; i < 25; ++i) in[i] = float(i);
    float out[4];
    averagePool2x2(in.data(), out, 1, 5, 5);
    EXPECT_EQ(out[0], (0 + 1 + 5 + 6) * 0.25f);
    EXPECT_EQ(out[1], (2 + 3 + 7 + 8) * 0.25f);
    EXPECT_EQ(out[3], (12 + 13 + 17 + 18) * 0.25f);
}

TEST(EngineLayer, ImageToPlanarRgbPutsRedFirstInMinusOneToOne) {
    cv::Mat image(1, 2, CV_8UC3);
    image.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 128, 255);  // B, G, R
    image.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 0, 0);
    const EngineTensor t = imageToPlanarRgb(image);
    ASSERT_EQ(t.size, 6u);
    // The buffer is sized exactly, without spare room from growth.
    EXPECT_EQ(t.capacity, 6u);
    EXPECT_NEAR(t.data[0], 1.f, 1e-6);   // red of pixel 0
    // Planes follow each other as red, green, blue with two pixels each, so index 2 is the green
    // of pixel 0. A tolerance of 0 demands this exact float: 128 maps to about 0.0039.
    EXPECT_NEAR(t.data[2], 128.f * (2.f / 255.f) - 1.f, 0.f);
    EXPECT_EQ(t.data[1], -1.f);          // red of pixel 1
    EXPECT_EQ(t.data[4], -1.f);          // blue of pixel 0
    EXPECT_NEAR(t.data[5], 1.f, 1e-6);
    EXPECT_THROW(imageToPlanarRgb(cv::Mat(2, 2, CV_8UC1)), CheckFailure);
}

// The block's three layers, computed with the plain references.
std::vector<float> referenceBlock(const std::vector<EngineWeightRecord>& r, const std::vector<float>& x) {
    // The first layer's raw output serves as the offsets of the second, so it has no activation.
    // Both the first and the second layer read x; only the third reads the second's result.
    const std::vector<float> offsets = referenceConvolution(r[0], x, kActivationNone);
    const std::vector<float> mid = referenceConvolution(r[1], x, kActivationLeakyRelu, &offsets);
    return referenceConvolution(r[2], mid, kActivationLeakyRelu);
}

TEST(EngineLayer, DeformableBlockBlockedAndPlanarAgreeWithTheReference) {
    struct Case {
        int inC, size;
        bool bordered;
        int stride;
    } cases[] = {{16, 10, true, 1}, {4, 10, true, 1}, {8, 9, false, 2}, {32, 8, false, 1}};
    for (const Case& c : cases) {
        NetworkBuilder b(c.inC);
        b.block({c.inC, c.size, c.size}, 8, c.stride, c.bordered);
        std::ostringstream out;
        writeEngineWeights(out, b.records);
        const EngineNetwork net = testing::readNetwork(out.str());
        const std::vector<float> input = randomValues(size_t(c.inC) * c.size * c.size, 4);
        const std::vector<float> expected = referenceBlock(b.records, input);
        for (bool allowBlocked : {false, true}) {
            // The setting is global to the process. It is turned back on right after the run so
            // that the following tests are not affected.
            setEngineBlockedLayoutAllowed(allowBlocked);
            // Fresh tensors for each run keep the second layout from starting with what the first
            // left in them. The result is read from t2 in planar order in both cases.
            EngineTensor x = tensorOf(input), t1, t2;
            deformableBlock(net, 0, x, t1, t2, 0);
            setEngineBlockedLayoutAllowed(true);
            expectNear(std::vector<float>(t2.data, t2.data + t2.size), expected, 1e-4f,
                       "block on " + std::to_string(c.inC) + (allowBlocked ? " blocked" : " planar"));
        }
    }
}

// OpenCV's convolution layer on the same weights judges ours.
TEST(EngineLayer, ConvolutionAgreesWithOpenCvDnn) {
    struct Case {
        int k, stride, inC, outC, size;
        bool valid;
    } cases[] = {{3, 1, 8, 16, 12, false}, {3, 2, 5, 7, 11, false}, {1, 1, 24, 9, 6, true}, {5, 1, 3, 8, 9, true}};
    for (const Case& c : cases) {
        NetworkBuilder b(c.outC);
        b.conv({c.inC, c.size, c.size}, c.outC, c.k, c.stride, c.valid);
        const EngineWeightRecord& r = b.records[0];
        const EngineLayer l = layerOf(r);
        const std::vector<float> w = testing::recordWeights(r);
        const std::vector<float> input = randomValues(size_t(c.inC) * c.size * c.size, 6);

        cv::dnn::LayerParams params;
        params.type = "Convolution";
        params.name = "conv";
        params.set("kernel_size", c.k);
        params.set("stride", c.stride);
        // For the odd kernels used here, k / 2 on each side matches same mode: kernel 3 with
        // stride 2 on 11 pixels gives (11 + 2 - 3) / 2 + 1 = 6.
        params.set("pad", c.valid ? 0 : c.k / 2);
        params.set("num_output", c.outC);
        params.set("bias_term", true);
        const int wShape[] = {c.outC, c.inC, c.k, c.k};
        cv::Mat weights(4, wShape, CV_32F);
        // A flat copy, so the record's weights must already run by output channel, input channel,
        // row and column, as OpenCV's blob does.
        std::memcpy(weights.ptr<float>(), w.data(), w.size() * sizeof(float));
        params.blobs.push_back(weights);
        // The inner Mat only points at the record's biases, and its constructor takes a non-const
        // pointer. Cloning gives the blob memory of its own.
        params.blobs.push_back(cv::Mat(1, c.outC, CV_32F, const_cast<float*>(r.biases.data())).clone());
        cv::dnn::Net net;
        net.addLayerToPrev(params.name, params.type, params);
        const int inShape[] = {1, c.inC, c.size, c.size};
        cv::Mat blob(4, inShape, CV_32F);
        std::memcpy(blob.ptr<float>(), input.data(), input.size() * sizeof(float));
        net.setInput(blob);
        // Keeps the computation in OpenCV's own implementation, whatever backend the build would
        // pick by default.
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        const cv::Mat judged = net.forward();
        // Settles that both sides agree on the output size before the values are compared.
        ASSERT_EQ(judged.total(), size_t(c.outC) * r.outWidth * r.outHeight) << "kernel " << c.k;

        EngineTensor in = tensorOf(input), ours;
        l.convolve(in, ours, kActivationNone, 0);
        expectNear(std::vector<float>(ours.data, ours.data + ours.size),
                   std::vector<float>(judged.ptr<float>(), judged.ptr<float>() + judged.total()), 1e-4f,
                   "OpenCV kernel " + std::to_string(c.k));
    }
}

}  // namespace
}  // namespace velkora
