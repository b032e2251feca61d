/*
 * Builds small networks in memory, writes them to bytes, reads them back and checks the numbers
 * that the extended convolution, inner product and deconvolution layers produce. The comparison
 * tests run the same bytes once with a convolution kernel installed and once without. The
 * installed kernels decide both how weights are stored during the read and which path the forward
 * pass takes, so the hooks must stay in place over both steps. Blobs come from fixed seeds, so
 * networks built separately from the same sizes share their weights. Refusals are checked through
 * the assertion that fires.
 */
#include "velkora/dnn/extended_layers.h"

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>

#include "dnn_test_support.h"
#include "reference_kernels.h"
#include "velkora/core/parallel.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/dnn/net_writer.h"
#include "velkora/fastops/fast_ops_scope.h"

namespace velkora {
namespace {

using testing::inputRecord;
using testing::layerRecord;
using testing::referenceConvCalls;
using testing::ReferenceKernels;
using testing::ScopedKernels;

// The seed fixes the contents: equal sizes, type and seed give equal blobs. Tests rely on this
// when they rebuild a network with one parameter changed.
cv::Mat randomBlob(const std::vector<int>& sizes, int type, std::uint64_t seed) {
    cv::Mat m(static_cast<int>(sizes.size()), sizes.data(), type);
    cv::RNG rng(seed);
    // The upper bound is exclusive for integers, so 256 and 65536 let codes up to 255 and 65535
    // occur.
    if (type == CV_32F) rng.fill(m, cv::RNG::UNIFORM, -1.0, 1.0);
    else rng.fill(m, cv::RNG::UNIFORM, 0, type == CV_8U ? 256 : 65536);
    return m;
}

// The tables fill this by position, so field order matters. An empty padMode, a format of 0 and a
// reluSlope of exactly -1 each leave the matching key out of the parameters.
struct ConvCase {
    const char* name;
    int format;  // as stored
    int outChannels, inChannels, kernel, stride, pad;
    const char* padMode;
    bool withScale;
    float reluSlope;
    int inH, inW;
};

// Blob order is part of the format: weights, bias, optional scale, then the range for coded
// weights. The range therefore sits at index 2 without a scale and at index 3 with one.
cv::dnn::LayerParams convParams(const ConvCase& c) {
    cv::dnn::LayerParams p;
    p.set("num_output", c.outChannels);
    p.set("kernel_size", c.kernel);
    p.set("stride", c.stride);
    p.set("pad", c.pad);
    if (*c.padMode) p.set("pad_mode", cv::String(c.padMode));
    if (c.format) p.set("data_format", c.format);
    if (c.reluSlope != -1.0f) p.set("relu_slope", c.reluSlope);
    const int type = c.format == 2 ? CV_8U : c.format == 3 ? CV_16U : CV_32F;
    p.blobs = {randomBlob({c.outChannels, c.inChannels, c.kernel, c.kernel}, type, 1),
               randomBlob({c.outChannels}, CV_32F, 2)};
    if (c.withScale) p.blobs.push_back(randomBlob({1, c.outChannels}, CV_32F, 3));
    // Low and high end of the decoded range. An 8-bit code c stands for c * 1.25 / 256 - 0.5, so
    // code 128 decodes to 0.125; 16-bit codes divide by 65536 instead.
    if (c.format >= 2) p.blobs.push_back((cv::Mat_<float>(1, 2) << -0.5f, 0.75f));
    return p;
}

cv::dnn::LayerParams innerProductParams(int format, int outputs, int inner, float lo, float hi) {
    cv::dnn::LayerParams p;
    p.set("num_output", outputs);
    if (format) p.set("data_format", format);
    const int type = format == 2 ? CV_8U : format == 3 ? CV_16U : CV_32F;
    p.blobs = {randomBlob({outputs, inner}, type, 20), randomBlob({1, outputs}, CV_32F, 21)};
    if (format >= 2) p.blobs.push_back((cv::Mat_<float>(1, 2) << lo, hi));
    return p;
}

std::string netBytes(std::vector<NetLayerRecord> layers) {
    NetDescription d;
    d.inputNames = {"data"};
    d.inputLayer = inputRecord();
    d.layers = std::move(layers);
    return writeNet(d);
}

// Reads and runs the network under one set of hooks. With kernels false the convolution hook is
// null, which leaves the kernel pair incomplete and kernel mode off, so the result can serve as
// the reference.
cv::Mat run(const std::string& bytes, const cv::Mat& input, bool kernels) {
    // Declared before the net so that the hooks cover the read as well as the forward pass.
    // Weights packed during the read cannot be run without the kernel.
    ScopedKernels hooks(kernels ? &testing::referenceConv : nullptr, &testing::referenceInnerProductU8);
    cv::dnn::Net net;
    EXPECT_TRUE(readNet(net, bytes.data(), bytes.size()));
    net.setInput(input, "data");
    return net.forward().clone();
}

// Packing works on groups of 8 rows. Twelve float rows stay plain and still reach the kernel,
// while 4 rows of codes do not, so both kinds of leftover are in the table.
TEST(DnnExtendedConvolution, KernelModeMatchesTheLibraryInEveryWeightFormat) {
    const ConvCase cases[] = {
        {"float packed 3x3", 0, 16, 3, 3, 1, 1, "", false, -1, 9, 11},
        {"float plain (12 rows)", 0, 12, 3, 3, 1, 1, "", false, -1, 9, 11},
        {"float packed 1x1 stride 2", 0, 8, 5, 1, 2, 0, "", false, -1, 8, 7},
        {"float packed SAME stride 2", 0, 8, 4, 3, 2, 0, "SAME", false, -1, 9, 10},
        {"float packed VALID", 0, 8, 4, 3, 1, 0, "VALID", false, -1, 7, 9},
        {"float with scale", 0, 16, 3, 3, 1, 1, "", true, -1, 6, 6},
        {"8-bit codes", 2, 16, 3, 3, 1, 1, "", false, -1, 6, 7},
        {"8-bit codes with scale, slope", 2, 16, 3, 3, 1, 1, "", true, 0.2f, 6, 7},
        {"16-bit codes", 3, 8, 2, 5, 1, 2, "", false, 0.0f, 8, 8},
        {"16-bit codes, 4 rows", 3, 4, 2, 3, 1, 1, "", false, -1, 5, 5},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = netBytes({layerRecord(1, "conv", "Convolution", convParams(c), 0)});
        const cv::Mat input = randomBlob({1, c.inChannels, c.inH, c.inW}, CV_32F, 4);
        // The counter outlives a case, so it is cleared just before the run that is counted;
        // otherwise the expected 0 or 1 would include earlier cases.
        referenceConvCalls = 0;
        const cv::Mat fast = run(bytes, input, true);
        // Codes that cannot be packed (rows not a multiple of 8) take the library path.
        EXPECT_EQ(referenceConvCalls, c.format == 0 || c.outChannels % 8 == 0 ? 1 : 0);
        const cv::Mat library = run(bytes, input, false);
        // Shapes come first because norm needs equal sizes. The values get a bound and not
        // equality, since the two paths may round differently.
        ASSERT_EQ(cv::dnn::shape(fast), cv::dnn::shape(library));
        EXPECT_LT(cv::norm(fast, library, cv::NORM_INF), 1e-4);
    }
}

// The same networks through the fast engine's own kernels.
TEST(DnnExtendedConvolution, FastEngineMatchesTheLibraryInEveryWeightFormat) {
    // The engine's kernels are registered only on a CPU with AVX. Without it the assertion on
    // externalKernelsOff below would fail instead of testing a kernel.
    if (!cv::checkHardwareSupport(CV_CPU_AVX)) GTEST_SKIP() << "no AVX";
    const ConvCase cases[] = {
        {"float packed 3x3", 0, 16, 3, 3, 1, 1, "", false, -1, 9, 11},
        {"float plain (12 rows)", 0, 12, 3, 3, 1, 1, "", false, 0.0f, 9, 11},
        {"float packed 1x1", 0, 8, 5, 1, 1, 0, "", false, -1, 8, 7},
        {"float packed SAME stride 2", 0, 8, 4, 3, 2, 0, "SAME", false, -1, 9, 10},
        {"float packed VALID", 0, 8, 4, 3, 1, 0, "VALID", false, -1, 7, 9},
        {"float with scale", 0, 16, 3, 3, 1, 1, "", true, -1, 6, 6},
        {"8-bit codes with scale, slope", 2, 16, 8, 3, 1, 1, "", true, 0.2f, 12, 12},
        {"16-bit codes", 3, 8, 2, 5, 1, 2, "", false, 0.0f, 8, 8},
        {"wide", 0, 32, 40, 3, 1, 1, "", false, -1, 16, 16},
        {"16-bit codes (4 rows)", 3, 4, 2, 3, 1, 1, "", false, -1, 5, 5},
        {"8-bit codes (12 rows)", 2, 12, 3, 3, 1, 1, "", true, -1, 6, 6},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = netBytes({layerRecord(1, "conv", "Convolution", convParams(c), 0)});
        const cv::Mat input = randomBlob({1, c.inChannels, c.inH, c.inW}, CV_32F, 4);
        cv::Mat fast;
        {
            FastOpsScope engine;
            // 0 means that kernels are registered. Without this check a failed registration could
            // end in comparing the library with itself.
            ASSERT_EQ(externalKernelsOff, 0);
            cv::dnn::Net net;
            ASSERT_TRUE(readNet(net, bytes.data(), bytes.size()));
            net.setInput(input, "data");
            fast = net.forward().clone();
        }
        const cv::Mat library = run(bytes, input, false);
        ASSERT_EQ(cv::dnn::shape(fast), cv::dnn::shape(library));
        EXPECT_LT(cv::norm(fast, library, cv::NORM_INF), 1e-3);
    }
    const std::string fc = netBytes({layerRecord(1, "fc", "InnerProduct", innerProductParams(2, 9, 300, -0.5f, 0.25f), 0)});
    const cv::Mat input = randomBlob({1, 300}, CV_32F, 22);
    cv::Mat fast;
    {
        FastOpsScope engine;
        cv::dnn::Net net;
        ASSERT_TRUE(readNet(net, fc.data(), fc.size()));
        net.setInput(input, "data");
        fast = net.forward().clone();
    }
    EXPECT_LT(cv::norm(fast, run(fc, input, false), cv::NORM_INF), 1e-3);
}

// The expected output is the linear one bent by hand: at slope 0.2 a value of -2 becomes -0.4 and
// positive values stay. A negative slope means no activation, so -1 (key left out) and -0.5 (key
// written) must both give the linear output.
TEST(DnnExtendedConvolution, BuiltInSlopeBendsValuesNotAboveZero) {
    const float slopes[] = {0.0f, 0.2f, -1.0f, -0.5f};
    ConvCase base{"", 0, 8, 3, 3, 1, 1, "", false, -1, 6, 6};
    const cv::Mat input = randomBlob({1, 3, 6, 6}, CV_32F, 5);
    const cv::Mat linear =
        run(netBytes({layerRecord(1, "conv", "Convolution", convParams(base), 0)}), input, false);
    for (bool kernels : {false, true})
        for (float slope : slopes) {
            SCOPED_TRACE(::testing::Message() << "slope " << slope << " kernels " << kernels);
            ConvCase c = base;
            c.reluSlope = slope;
            const cv::Mat out =
                run(netBytes({layerRecord(1, "conv", "Convolution", convParams(c), 0)}), input, kernels);
            cv::Mat expected = linear.clone();
            // Both reshape and Mat_<float> share the data of expected, so writing through v
            // changes expected itself.
            if (slope >= 0)
                for (float& v : cv::Mat_<float>(expected.reshape(1, 1))) v = v > 0 ? v : v * slope;
            EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-5);
        }
}

// The ReLU layer has no slope of its own and clamps at zero. If the built-in slope of 0.1 took its
// place, a linear value of -1 would come out as -0.1 and break the lower bound.
TEST(DnnExtendedConvolution, AFollowingActivationWinsOverTheBuiltInSlope) {
    ConvCase c{"", 2, 16, 3, 3, 1, 1, "", false, 0.1f, 6, 6};
    cv::dnn::LayerParams relu;
    const cv::Mat input = randomBlob({1, 3, 6, 6}, CV_32F, 6);
    for (bool kernels : {false, true}) {
        SCOPED_TRACE(kernels);
        const cv::Mat out = run(netBytes({layerRecord(1, "conv", "Convolution", convParams(c), 0),
                                          layerRecord(2, "relu", "ReLU", relu, 1)}),
                                input, kernels);
        double lo = 0;
        cv::minMaxIdx(out, &lo);
        EXPECT_GE(lo, 0.0);
        ConvCase linear = c;
        linear.reluSlope = -1;
        cv::Mat expected =
            run(netBytes({layerRecord(1, "conv", "Convolution", convParams(linear), 0)}), input, false);
        expected = cv::max(expected, 0.0f);
        EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-4);
    }
}

// Batch norm after a convolution: folded into plain weights, kept as a layer after
// packed or coded ones; the result is the same either way.
TEST(DnnExtendedConvolution, FoldsBatchNormIntoPlainWeightsOnly) {
    // 12 rows stay plain (format 0 in kernel mode); 16 rows of codes are packed.
    const struct { int format, rows; bool folded; } cases[] = {{0, 12, true}, {2, 16, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.format);
        cv::dnn::LayerParams bn;
        bn.set("eps", 1e-5);
        // Mean, then variance. The offset of 0.5 keeps the variance away from zero, where dividing
        // by its root would magnify rounding differences.
        bn.blobs = {randomBlob({1, k.rows}, CV_32F, 7) + 0.5, cv::abs(randomBlob({1, k.rows}, CV_32F, 8)) + 0.5};
        ConvCase c{"", k.format, k.rows, 3, 3, 1, 1, "", false, -1, 6, 6};
        const cv::dnn::LayerParams conv = convParams(c);
        const std::string bytes = netBytes({layerRecord(1, "conv", "Convolution", conv, 0),
                                            layerRecord(2, "bn", "BatchNorm", bn, 1),
                                            layerRecord(3, "relu", "ReLU", {}, 2)});
        const cv::Mat input = randomBlob({1, 3, 6, 6}, CV_32F, 9);
        const cv::Mat library = run(bytes, input, false);
        // Installed only after the library run, so these hooks and those inside run() do not nest.
        // The net is built here and not in run() because its weights are inspected afterwards.
        ReferenceKernels on;
        cv::dnn::Net net;
        ASSERT_TRUE(readNet(net, bytes.data(), bytes.size()));
        net.setInput(input, "data");
        const cv::Mat fast = net.forward();
        EXPECT_LT(cv::norm(fast, library, cv::NORM_INF), 1e-4);
        // Folding rewrites the layer's weights; packing alone only reorders them.
        const cv::Mat weights = net.getLayer("conv")->blobs[0];
        // The packed case sums whole-number codes, which add up exactly in double in whatever
        // order they come, so packing leaves the sum identical. Folding multiplies each row by its
        // own factor and changes the sum.
        EXPECT_EQ(cv::sum(weights)[0] != cv::sum(conv.blobs[0])[0], k.folded);
    }
}

// Pad geometries where the kernel's own output size differs from the layer's shape.
TEST(DnnExtendedConvolution, FallsBackWhenTheKernelSizeDiffers) {
    // Both have 12 rows, which stay plain, so the library can still read them. With kernel 3 and
    // no padding, 6 x 7 shrinks to 4 x 5, and 5 x 5 at stride 2 to 2 x 2.
    const ConvCase cases[] = {
        {"explicit pad 0", 0, 12, 3, 3, 1, 0, "", false, 0.0f, 6, 7},
        {"VALID stride 2", 0, 12, 3, 3, 2, 0, "VALID", true, -1, 5, 5},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = netBytes({layerRecord(1, "conv", "Convolution", convParams(c), 0)});
        const cv::Mat input = randomBlob({1, c.inChannels, c.inH, c.inW}, CV_32F, 10);
        referenceConvCalls = 0;
        const cv::Mat fast = run(bytes, input, true);
        EXPECT_EQ(referenceConvCalls, 0);
        EXPECT_LT(cv::norm(fast, run(bytes, input, false), cv::NORM_INF), 1e-4);
    }
    // Packed weights have no library path to fall back on.
    ConvCase packed{"", 0, 16, 3, 3, 1, 0, "", false, -1, 6, 6};
    const std::string bytes = netBytes({layerRecord(1, "conv", "Convolution", convParams(packed), 0)});
    // run() also expects readNet to succeed, so the exception has to come after loading and not
    // from a refused file.
    EXPECT_THROW(run(bytes, randomBlob({1, 3, 6, 6}, CV_32F, 11), true), cv::Exception);
}

// Runs with kernels and returns the failed condition, or "no error" if nothing is thrown. For an
// assertion e.err holds the source expression itself, so rewording a condition in the layer breaks
// the tests that compare it.
std::string assertionText(const std::string& bytes, const cv::Mat& input) {
    try {
        run(bytes, input, true);
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        return e.err;
    }
    return "no error";
}

TEST(DnnExtendedConvolution, RefusesWhatTheKernelCannotRun) {
    ConvCase c{"", 2, 16, 3, 3, 1, 1, "", false, -1, 6, 6};
    const std::string bytes = netBytes({layerRecord(1, "conv", "Convolution", convParams(c), 0)});
    EXPECT_EQ(assertionText(bytes, randomBlob({2, 3, 6, 6}, CV_32F, 12)), "!(new_mode && input.size[0] != 1)");

    cv::dnn::LayerParams five = convParams(c);
    // Format 2 without a scale has three blobs. Two more before the range make five, one over the
    // limit, and keep the range last.
    five.blobs.insert(five.blobs.begin() + 2, 2, randomBlob({1, 16}, CV_32F, 13));
    EXPECT_EQ(assertionText(netBytes({layerRecord(1, "conv", "Convolution", five, 0)}),
                            randomBlob({1, 3, 6, 6}, CV_32F, 14)),
              "blobs.size() >= 1 && blobs.size() <= 4");

    cv::dnn::LayerParams floatCodes = convParams(c);
    // The format promises 8-bit codes but the weights are float. Only the fact that an assertion
    // fires is checked, not its text.
    floatCodes.blobs[0] = randomBlob({16, 3, 3, 3}, CV_32F, 15);
    EXPECT_NE(assertionText(netBytes({layerRecord(1, "conv", "Convolution", floatCodes, 0)}),
                            randomBlob({1, 3, 6, 6}, CV_32F, 16)),
              "no error");
}

TEST(DnnExtendedInnerProduct, QuantisedPathMatchesTheLibrary) {
    const struct { int format; int outputs, inner; float slope; } cases[] = {
        {2, 5, 10, -1}, {2, 9, 16, 0.0f}, {3, 4, 13, 0.3f}, {0, 3, 6, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        cv::dnn::LayerParams p = innerProductParams(c.format, c.outputs, c.inner, -0.5f, 0.25f);
        if (c.slope >= 0) p.set("relu_slope", c.slope);
        const std::string bytes = netBytes({layerRecord(1, "fc", "InnerProduct", p, 0)});
        const cv::Mat input = randomBlob({1, c.inner}, CV_32F, 22);
        const cv::Mat fast = run(bytes, input, true);
        const cv::Mat library = run(bytes, input, false);
        EXPECT_LT(cv::norm(fast, library, cv::NORM_INF), 1e-4);
        if (c.slope == 0.0f) {
            double lo = 0;
            cv::minMaxIdx(fast, &lo);
            EXPECT_GE(lo, 0.0);
        }
    }
}

TEST(DnnExtendedInnerProduct, PadsRowsToEightCodesForTheKernel) {
    // With the range -1 to 1 a code c stands for c / 128 - 1, so 128 gives 0 and the output is the
    // bias alone.
    cv::dnn::LayerParams p = innerProductParams(2, 3, 10, -1.0f, 1.0f);
    p.blobs[0].setTo(128);  // every weight decodes to 0
    const cv::Mat out = run(netBytes({layerRecord(1, "fc", "InnerProduct", p, 0)}),
                            randomBlob({1, 10}, CV_32F, 23), true);
    EXPECT_EQ(testing::lastInnerProductRowLength, 16u);
    ASSERT_EQ(testing::lastInnerProductVector.size(), 16u);
    // The vector must be zero over the padding. A padding code of 0 would decode to -1 and not to
    // 0, and only a zero factor keeps it out of the sum.
    for (int j = 10; j < 16; ++j) EXPECT_EQ(testing::lastInnerProductVector[j], 0.0f);
    EXPECT_LT(cv::norm(out.reshape(1, 1), p.blobs[1].reshape(1, 1), cv::NORM_INF), 1e-6);
}

TEST(DnnExtendedInnerProduct, RefusesWhatTheQuantisedPathCannotRun) {
    const std::string format3 = netBytes({layerRecord(1, "fc", "InnerProduct",
                                                      innerProductParams(3, 4, 6, 0, 1), 0)});
    // The coded path takes a single row. Float weights accept more, as the cases with two and
    // three rows further down show.
    EXPECT_EQ(assertionText(format3, randomBlob({2, 6}, CV_32F, 24)), "srcMat.rows == 1");
    cv::dnn::LayerParams packed = innerProductParams(0, 4, 6, 0, 1);
    // Set after the helper has run, so the blobs are plain floats while the key claims the packed
    // format, which this layer does not accept.
    packed.set("data_format", 1);
    EXPECT_EQ(assertionText(netBytes({layerRecord(1, "fc", "InnerProduct", packed, 0)}),
                            randomBlob({1, 6}, CV_32F, 25)),
              "wformat == 0");
}

// The library's own fully connected layer, run directly: the reference of the float path.
cv::Mat libraryInnerProduct(cv::dnn::LayerParams p, const cv::Mat& input) {
    // The library layer takes weights and bias only. A list of one blob stays at one, for the case
    // without a bias, and p is a copy, so the caller's list is untouched.
    p.blobs.resize(std::min<std::size_t>(p.blobs.size(), 2));
    cv::Ptr<cv::dnn::Layer> layer = cv::dnn::InnerProductLayer::create(p);
    // Calling forward directly skips the allocation a network would do, so the output is created
    // here with one row per input row.
    std::vector<cv::Mat> inputs{input}, outputs{cv::Mat(input.rows, p.get<int>("num_output"), CV_32F)}, internals;
    layer->forward(inputs, outputs, internals);
    return outputs[0];
}

// Passes values through, recording the output slices it is given and the threads.
class RecordingActivation : public cv::dnn::ActivationLayer {
public:
    // Stripes may call this from several threads at once, hence the lock around the bookkeeping.
    // The method is const in the base class, so the records are mutable. The two size arguments
    // are ignored because a fully connected output has one float per channel.
    void forwardSlice(const float* src, float* dst, int, size_t, int cn0, int cn1) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        slices.emplace_back(cn0, cn1);
        threads.insert(std::this_thread::get_id());
        std::copy(src, src + (cn1 - cn0), dst);
    }
    mutable std::vector<std::pair<int, int>> slices;
    mutable std::set<std::thread::id> threads;

private:
    mutable std::mutex mutex_;
};

TEST(DnnExtendedInnerProduct, FloatWeightsGiveTheLibrarysProduct) {
    const struct { int outputs, inner, rows; bool bias; float slope; } cases[] = {
        {3, 5, 1, true, -1}, {37, 20, 1, false, 0.1f}, {16, 9, 3, true, -1}, {64, 130, 2, true, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs);
        cv::dnn::LayerParams p = innerProductParams(0, c.outputs, c.inner, 0, 0);
        // Flag and blob have to go together: with bias_term left at its default the library layer
        // expects a second blob.
        if (!c.bias) {
            p.set("bias_term", false);
            p.blobs.resize(1);
        }
        if (c.slope >= 0) p.set("relu_slope", c.slope);
        const cv::Mat input = randomBlob({c.rows, c.inner}, CV_32F, 26);
        cv::Mat expected = libraryInnerProduct(p, input);
        // The library layer does not apply relu_slope, so it is applied by hand: at slope 0.1 a
        // value of -3 becomes -0.3.
        if (c.slope >= 0) expected.forEach<float>([&](float& v, const int*) { v = v > 0 ? v : v * c.slope; });
        const cv::Mat ours = run(netBytes({layerRecord(1, "fc", "InnerProduct", p, 0)}), input, false);
        ASSERT_EQ(ours.size(), expected.size());
        EXPECT_LT(cv::norm(ours, expected, cv::NORM_INF), 1e-5);
    }
}

TEST(DnnExtendedInnerProduct, FloatProductRunsOnAtMostFourStripes) {
    // The layer comes straight from the factory here, with no readNet call before it, so the
    // extended layers have to be registered first.
    registerExtendedLayers();
    cv::dnn::LayerParams p = innerProductParams(0, 64, 32, 0, 0);
    for (const int threads : {8, 2, 1}) {
        SCOPED_TRACE(threads);
        ScopedCvThreads scoped(threads);
        cv::Ptr<cv::dnn::Layer> layer = cv::dnn::LayerFactory::createLayerInstance("InnerProduct", p);
        ASSERT_TRUE(layer);
        const auto recording = cv::makePtr<RecordingActivation>();
        ASSERT_TRUE(layer->setActivation(recording));
        const cv::Mat input = randomBlob({1, 32}, CV_32F, 27);
        std::vector<cv::Mat> inputs{input}, outputs{cv::Mat(1, 64, CV_32F)}, internals;
        layer->forward(inputs, outputs, internals);
        EXPECT_LT(cv::norm(outputs[0], libraryInnerProduct(p, input), cv::NORM_INF), 1e-5);
        // Every output once, in at most four pieces on at most min(threads, 4) threads.
        std::vector<int> covered(64, 0);
        // Four equal slices would be [0, 16), [16, 32), [32, 48) and [48, 64). A gap leaves a 0 in
        // covered and an overlap a 2.
        for (const auto& [first, last] : recording->slices)
            for (int k = first; k < last; ++k) ++covered[std::size_t(k)];
        EXPECT_EQ(covered, std::vector<int>(64, 1));
        EXPECT_LE(recording->slices.size(), 4u);
        // The bound is 4 for 8 threads, 2 for 2 and 1 for 1. It is an upper limit because one
        // thread may run several stripes.
        EXPECT_LE(recording->threads.size(), std::size_t(std::min(threads, 4)));
    }
}

// A third blob shaped like a channel scale must leave the result untouched, so the bias has to be
// taken from index 1 and not from the end of the list.
TEST(DnnExtendedConvolution, DeconvolutionTakesBlobOneAsBiasAmongThree) {
    cv::dnn::LayerParams p;
    p.set("num_output", 4);
    p.set("kernel_size", 2);
    p.set("stride", 2);
    // Deconvolution weights list input channels first: 3 in, 4 out. The output side is (3 - 1) * 2
    // + 2 = 6.
    p.blobs = {randomBlob({3, 4, 2, 2}, CV_32F, 30), randomBlob({4}, CV_32F, 31)};
    const cv::Mat input = randomBlob({1, 3, 3, 3}, CV_32F, 32);
    const cv::Mat two = run(netBytes({layerRecord(1, "up", "Deconvolution", p, 0)}), input, false);
    p.blobs.push_back(randomBlob({1, 4}, CV_32F, 33));
    const cv::Mat three = run(netBytes({layerRecord(1, "up", "Deconvolution", p, 0)}), input, false);
    EXPECT_EQ(cv::dnn::shape(three), (cv::dnn::MatShape{1, 4, 6, 6}));
    EXPECT_EQ(cv::norm(two, three, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace velkora
