/*
 * Checks how network bytes become a description or a runnable net: which weights are packed,
 * decoded or scaled on the way, how layers are connected, and which input is refused. Valid input
 * is made by the writer and parsed back; malformed records are written field by field. Weight
 * handling depends on whether kernels are installed when parsing happens, so tests that expect
 * packing hold a KernelsOn object throughout. Ramp blobs hold their own element index, which makes
 * a moved weight traceable to its row and column.
 */
#include "velkora/dnn/net_reader.h"

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "dnn_test_support.h"
#include "velkora/dnn/conv_weight_packing.h"
#include "velkora/dnn/net_writer.h"

namespace velkora {
namespace {

using testing::inputRecord;
using testing::layerRecord;
using testing::oneLayerNet;
using testing::rampBlob;
using testing::KernelsOff;
using testing::KernelsOn;
using testing::ScopedKernels;

cv::dnn::LayerParams convParams(int outChannels, int kernel, std::vector<cv::Mat> blobs) {
    cv::dnn::LayerParams p;
    p.set("num_output", outChannels);
    p.set("kernel_size", kernel);
    p.blobs = std::move(blobs);
    return p;
}

// Writes and parses in one step, so what comes back has been through the reader's weight handling
// and may differ from d in blobs and keys.
NetDescription parsed(const NetDescription& d) {
    const std::string bytes = writeNet(d);
    NetDescription out;
    std::string error;
    EXPECT_TRUE(parseNet(bytes.data(), bytes.size(), out, error)) << error;
    return out;
}

// Expects a refusal: input that parses fails the test here, even if the caller drops the returned
// text.
std::string parseError(const std::string& bytes) {
    NetDescription out;
    std::string error;
    EXPECT_FALSE(parseNet(bytes.data(), bytes.size(), out, error)) << "accepted";
    return error;
}

// The expected lengths are multiples of 8 * h * w. For 3 x 3 the step is 72: 216 falls short of
// 256, so the answer is 288. A kernel without area gives 0.
TEST(DnnNetReader, BlockLengthIsSmallestKernelMultipleFrom256) {
    const struct { int h, w; std::int64_t xbl; } cases[] = {
        {1, 1, 256}, {3, 3, 288}, {5, 5, 400}, {7, 7, 392}, {1, 3, 264}, {0, 3, 0}};
    for (const auto& c : cases) EXPECT_EQ(packedBlockLength(c.h, c.w), c.xbl) << c.h << "x" << c.w;
}

TEST(DnnNetReader, PacksConvolutionWeightsInEightRowGroups) {
    KernelsOn on;
    // 16 outputs, 16 inputs, 3 x 3: K = 144 fits one block of 288.
    const cv::Mat w = rampBlob({16, 16, 3, 3});
    // The ramp gives weight (r, c) the value r * 144 + c, so each value read below names the place
    // it came from.
    const NetDescription d = parsed(oneLayerNet(
        layerRecord(1, "conv", "Convolution", convParams(16, 3, {w, rampBlob({16})}), 0)));
    const cv::dnn::LayerParams& p = d.layers[0].params;
    EXPECT_EQ(p.get<int>("xbl"), 288);
    EXPECT_EQ(p.get<int>("data_format"), 1);
    EXPECT_TRUE(p.get<bool>(kKernelModeAllowedKey));
    const cv::Mat& packed = p.blobs[0];
    ASSERT_EQ(packed.dims, 4);
    EXPECT_EQ(cv::dnn::MatShape(packed.size.p, packed.size.p + 4), (cv::dnn::MatShape{16, 16, 3, 3}));
    // Within one block the weight (r, c) lands at (r / 8) * 8 * 144 + c * 8 + r % 8: eight rows
    // are interleaved column by column, then the next eight follow. The shape checked above stays
    // as it was; only the order in memory changes.
    const float* v = packed.ptr<float>();
    EXPECT_EQ(v[0], 0.0f);             // (0, 0)
    EXPECT_EQ(v[1], 144.0f);           // (1, 0)
    EXPECT_EQ(v[8], 1.0f);             // (0, 1)
    EXPECT_EQ(v[8 * 144], 8 * 144.0f);  // (8, 0): second group of rows
    EXPECT_EQ(p.blobs[1].at<float>(3), 3.0f);  // the bias is not packed
}

TEST(DnnNetReader, PacksTheLastNarrowBlockAfterTheFullOnes) {
    KernelsOn on;
    // K = 600 with blocks of 288: 288, 288 and 24 columns.
    const NetDescription d = parsed(oneLayerNet(
        layerRecord(1, "conv", "Convolution", convParams(8, 3, {rampBlob({8, 600})}), 0)));
    const float* v = d.layers[0].params.blobs[0].ptr<float>();
    EXPECT_EQ(v[288 * 8], 288.0f);                          // (0, 288) opens block 1
    // Block 2 starts at column 576, so (3, 580) sits at 576 * 8 + 4 * 8 + 3 = 4643 and holds 3 *
    // 600 + 580 = 2380.
    EXPECT_EQ(v[576 * 8 + 8 * 4 + 3], 3 * 600.0f + 580.0f);  // (3, 580) in block 2
    EXPECT_EQ(v[576 * 8 + 8 * 23 + 7], 7 * 600.0f + 599.0f);  // last element
}

TEST(DnnNetReader, LeavesWeightsPlainWhenTheyCannotBePacked) {
    // Plain weights and kernel mode are separate matters. 20 rows cannot form groups of 8 but may
    // still run in the kernel, while dilation, grouping under either key, or having no kernels
    // also withdraws the permission.
    const struct {
        const char* name;
        bool kernels;
        const char* key;
        int value;
        int outChannels;
        bool allowed;
    } cases[] = {
        {"20 outputs", true, nullptr, 0, 20, true},
        {"dilation 2", true, "dilation", 2, 16, false},
        {"num_groups 2", true, "num_groups", 2, 16, false},
        {"group 2", true, "group", 2, 16, false},
        {"kernels off", false, nullptr, 0, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedKernels kernels(c.kernels ? &testing::unusedConv : nullptr, &testing::unusedInnerProduct);
        const cv::Mat w = rampBlob({c.outChannels, 4, 3, 3});
        cv::dnn::LayerParams p = convParams(c.outChannels, 3, {w, rampBlob({c.outChannels})});
        if (c.key) p.set(c.key, c.value);
        const cv::dnn::LayerParams out =
            parsed(oneLayerNet(layerRecord(1, "conv", "Convolution", p, 0))).layers[0].params;
        EXPECT_FALSE(out.has("xbl"));
        EXPECT_FALSE(out.has("data_format"));
        EXPECT_EQ(out.get<bool>(kKernelModeAllowedKey), c.allowed);
        ASSERT_EQ(out.blobs.size(), 2u);
        EXPECT_EQ(cv::norm(out.blobs[0], w, cv::NORM_INF), 0.0);
    }
}

// The kernel reads codes packed only, so codes whose rows cannot be packed are decoded.
TEST(DnnNetReader, WithholdsKernelModeFromCodesThatCannotBePacked) {
    KernelsOn on;
    // 12 rows do not divide into groups of 8. The range 0 to 256 has a step of 1, so each code
    // decodes to its own value and the last of the 24 weights is 23.
    cv::dnn::LayerParams p = convParams(12, 1, {rampBlob({12, 2, 1, 1}, CV_8U), rampBlob({12}),
                                                (cv::Mat_<float>(1, 2) << 0.0f, 256.0f)});
    p.set("data_format", 2);
    const cv::dnn::LayerParams out =
        parsed(oneLayerNet(layerRecord(1, "conv", "Convolution", p, 0))).layers[0].params;
    EXPECT_FALSE(out.get<bool>(kKernelModeAllowedKey));
    EXPECT_EQ(out.get<int>("data_format"), 0);
    EXPECT_FALSE(out.has("xbl"));
    ASSERT_EQ(out.blobs.size(), 2u);
    EXPECT_EQ(out.blobs[0].ptr<float>()[23], 23.0f);
}

// No kernels are installed here, so the reader turns the codes into floats itself, drops the range
// blob and sets the format to 0.
TEST(DnnNetReader, DecodesQuantisedWeightsWhenKernelModeIsWithheld) {
    const struct { int format; int type; double top; } cases[] = {
        {2, CV_8U, 255}, {3, CV_16U, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        cv::Mat codes = rampBlob({8, 2, 1, 1}, c.type, 0);
        codes.ptr<std::uint8_t>(0)[0] = 0;
        if (c.type == CV_8U) codes.ptr<std::uint8_t>()[1] = 255;
        else codes.ptr<std::uint16_t>()[1] = 65535;
        const cv::Mat range = (cv::Mat_<float>(1, 2) << -1.0f, 3.0f);
        cv::dnn::LayerParams p = convParams(8, 1, {codes, rampBlob({8}), range});
        p.set("data_format", c.format);
        const cv::dnn::LayerParams out =
            parsed(oneLayerNet(layerRecord(1, "conv", "Convolution", p, 0))).layers[0].params;
        EXPECT_EQ(out.get<int>("data_format"), 0);
        ASSERT_EQ(out.blobs.size(), 2u);
        ASSERT_EQ(out.blobs[0].type(), CV_32F);
        EXPECT_EQ(out.blobs[0].ptr<float>()[0], -1.0f);
        // The span of 4 is divided by 256 or 65536, not by the highest code, so that code stays
        // one step under the upper end: 255 * 4 / 256 - 1 = 2.984375, not 3.
        const float step = 4.0f * (c.format == 2 ? 1.0f / 256 : 1.0f / 65536);
        EXPECT_EQ(out.blobs[0].ptr<float>()[1], static_cast<float>(c.top) * step - 1.0f);
        EXPECT_EQ(out.blobs[1].at<float>(5), 5.0f);
    }
}

// Each row is multiplied by its own factor and the scale blob disappears, leaving weights and
// bias. Weight 5 lies in row 5 / 2 = 2, whose factor is 3, so it becomes 15. Coded weights are
// decoded as well.
TEST(DnnNetReader, FoldsTheChannelScaleIntoPlainWeights) {
    const cv::Mat scale = rampBlob({1, 8}, CV_32F, 1.0, 1.0);  // 1 .. 8
    const struct { int format; std::vector<cv::Mat> blobs; } cases[] = {
        {0, {rampBlob({8, 2, 1, 1}), rampBlob({8}), scale}},
        {2, {rampBlob({8, 2, 1, 1}, CV_8U), rampBlob({8}), scale, (cv::Mat_<float>(1, 2) << 0, 256)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        cv::dnn::LayerParams p = convParams(8, 1, c.blobs);
        p.set("data_format", c.format);
        const cv::dnn::LayerParams out =
            parsed(oneLayerNet(layerRecord(1, "conv", "Convolution", p, 0))).layers[0].params;
        ASSERT_EQ(out.blobs.size(), 2u);
        // Code or weight i is i (range 0..256 decodes code c to c); row r is scaled by r + 1.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out.blobs[0].ptr<float>()[i], i * (i / 2 + 1.0f)) << i;
    }
}

TEST(DnnNetReader, KeepsTheLaterValueOfARepeatedKey) {
    // Written by hand because layer parameters hold one value per key, so the writer could not
    // produce a repeated key from them.
    NetWriter w;
    w.int32(1).string("data").layer(inputRecord());
    w.int32(1).string("relu").string("ReLU");
    w.int32(2).dictEntry("negative_slope", cv::dnn::DictValue(0.5)).dictEntry("negative_slope", cv::dnn::DictValue(0.25));
    w.int32(0);  // blobs
    w.int32(1).pin({0, 0}).intSet({0}).intSet({}).int32(0).byte(0).int32(0);
    NetDescription d;
    std::string error;
    ASSERT_TRUE(parseNet(w.bytes().data(), w.bytes().size(), d, error)) << error;
    EXPECT_EQ(d.layers[0].params.get<double>("negative_slope"), 0.25);
}

TEST(DnnNetReader, ARepeatedIdReplacesTheEarlierRecord) {
    NetDescription d = oneLayerNet(layerRecord(1, "first", "ReLU", {}, 0));
    // Same id, different name: the later record takes over. The reverse, one name under two ids,
    // is refused in the malformed records below.
    d.layers.push_back(layerRecord(1, "second", "Sigmoid", {}, 0));
    const NetDescription out = parsed(d);
    ASSERT_EQ(out.layers.size(), 1u);
    EXPECT_EQ(out.layers[0].name, "second");
    EXPECT_EQ(out.layers[0].type, "Sigmoid");
}

// Sparse ids, a layer with two outputs, and pins that take them in swapped order.
TEST(DnnNetReader, ConnectsPinsByIdAndOutputIndex) {
    cv::dnn::LayerParams slice;
    slice.set("axis", 1);
    slice.set("num_split", 2);
    cv::dnn::LayerParams concat;
    concat.set("axis", 1);
    NetDescription d = oneLayerNet(layerRecord(5, "split", "Slice", slice, 0));
    NetLayerRecord join = layerRecord(9, "join", "Concat", concat, 5);
    // Each pin is a layer id and an output index. Taking output 1 first puts channel 1 (2 3) ahead
    // of channel 0 (0 1). Ids 5 and 9 show that an id is not a position in the list.
    join.inputs = {{5, 1}, {5, 0}};
    d.layers.push_back(join);
    const std::string bytes = writeNet(d);
    cv::dnn::Net net;
    ASSERT_TRUE(readNet(net, bytes.data(), bytes.size()));
    const cv::Mat input = rampBlob({1, 2, 1, 2});  // channel 0: 0 1, channel 1: 2 3
    net.setInput(input, "data");
    const cv::Mat out = net.forward();
    ASSERT_EQ(out.total(), 4u);
    EXPECT_EQ(std::vector<float>(out.ptr<float>(), out.ptr<float>() + 4), (std::vector<float>{2, 3, 0, 1}));
}

// The input layer does not count among the layer names, so a file without further records gives a
// net with an empty list.
TEST(DnnNetReader, ReadsANetworkOfInputsOnly) {
    NetDescription d;
    d.inputNames = {"data"};
    d.inputLayer = inputRecord();
    const std::string bytes = writeNet(d);
    cv::dnn::Net net;
    ASSERT_TRUE(readNet(net, bytes.data(), bytes.size()));
    EXPECT_TRUE(net.getLayerNames().empty());
}

TEST(DnnNetReader, ReadsFromAFileAndRefusesAMissingOne) {
    const std::string path = std::string(VELKORA_BINARY_DIR) + "/dnn_reader_test_net.bin";
    ASSERT_TRUE(writeNetFile(oneLayerNet(layerRecord(1, "relu", "ReLU", {}, 0)), path));
    cv::dnn::Net net;
    ASSERT_TRUE(readNet(net, path));
    EXPECT_EQ(net.getLayerNames(), std::vector<cv::String>{"relu"});
    // Removing the file both cleans up and provides the path that no longer exists for the next
    // read.
    std::remove(path.c_str());
    cv::dnn::Net missing;
    EXPECT_FALSE(readNet(missing, path));
    EXPECT_FALSE(readNet(missing, nullptr, 0));
}

// A valid two-layer file; every proper prefix that does not end at a record boundary
// must be refused, and a refused read leaves the network as it was.
TEST(DnnNetReader, RefusesEveryTruncation) {
    KernelsOn on;
    NetDescription d = oneLayerNet(layerRecord(
        1, "conv", "Convolution", convParams(8, 3, {rampBlob({8, 2, 3, 3}), rampBlob({8})}), 0));
    d.layers.push_back(layerRecord(2, "relu", "ReLU", {}, 1));
    const std::string full = writeNet(d);
    // The data carries no count of layers, so a prefix that ends exactly after the header or after
    // the first layer is a valid shorter network. Writing those shorter networks gives the two
    // lengths.
    const std::size_t headerEnd = writeNet(NetDescription{d.inputNames, d.inputLayer, {}}).size();
    const std::size_t firstEnd = writeNet(oneLayerNet(d.layers[0])).size();
    cv::dnn::Net net;
    ASSERT_TRUE(readNet(net, full.data(), full.size()));
    for (std::size_t n = 0; n < full.size(); ++n) {
        NetDescription out;
        std::string error;
        const bool boundary = n == headerEnd || n == firstEnd;
        EXPECT_EQ(parseNet(full.data(), n, out, error), boundary) << n << ": " << error;
    }
    // The net already holds both layers from the good read; they must still be there after one
    // missing byte makes this read fail.
    EXPECT_FALSE(readNet(net, full.data(), full.size() - 1));
    EXPECT_EQ(net.getLayerNames().size(), 2u);
}

// Writes the input header, then `body` writes one layer record by hand.
std::string fileWith(const std::function<void(NetWriter&)>& body) {
    NetWriter w;
    w.int32(1).string("data").layer(inputRecord());
    body(w);
    return w.bytes();
}

// Completes a record with one input pin, two sets, no consumers and the closing fields. Cases use
// it so that a record is not refused merely for ending early, which would hide the defect being
// tested.
void tail(NetWriter& w) { w.int32(1).pin({0, 0}).intSet({0}).intSet({}).int32(0).byte(0).int32(0); }

// Headers with more than two dimensions are followed by one size per dimension, which the caller
// writes itself.
void blobHeader(NetWriter& w, int rows, int cols, int dims, int type) {
    w.int32(rows).int32(cols).int32(dims).int32(type);
}

// Each body follows a good input header and spoils one thing. Cases without a tail stop at a value
// that has to be refused before more is read.
TEST(DnnNetReader, RefusesMalformedRecords) {
    const struct {
        const char* name;
        std::function<void(NetWriter&)> body;
    } cases[] = {
        {"negative name length", [](NetWriter& w) { w.int32(1).int32(-1); }},
        {"name longer than the data", [](NetWriter& w) { w.int32(1).int32(1 << 30).raw("ab", 2); }},
        {"negative dictionary count", [](NetWriter& w) { w.int32(1).string("a").string("ReLU").int32(-2); }},
        {"unknown value type", [](NetWriter& w) {
             // After the dictionary count come the key, the value type, the number of values and
             // the value itself; the last 0 is the blob count.
             w.int32(1).string("a").string("ReLU").int32(1).string("k").int32(1).int32(1).int64(0).int32(0);
             tail(w);
         }},
        {"huge value count", [](NetWriter& w) {
             // The count claims 2147483647 values while 8 bytes follow, so it has to be checked
             // against the data that is left.
             w.int32(1).string("a").string("ReLU").int32(1).string("k").int32(0).int32(INT32_MAX).int64(0);
         }},
        {"negative blob count", [](NetWriter& w) { w.int32(1).string("a").string("ReLU").int32(0).int32(-1); }},
        {"blob count beyond the data", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(1000);
             tail(w);
         }},
        {"five dimensions", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(1);
             blobHeader(w, -1, 0, 5, CV_32F);
             for (int i = 0; i < 5; ++i) w.int32(1);
             w.int32(0);
             tail(w);
         }},
        {"depth 7", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(1);
             blobHeader(w, 1, 1, 2, 7);
             w.int32(0);
             tail(w);
         }},
        {"negative rows", [](NetWriter& w) {
             // -2 and not -1, because -1 rows is what a header with more than two dimensions
             // carries, as in the five-dimension case.
             w.int32(1).string("a").string("ReLU").int32(0).int32(1);
             blobHeader(w, -2, 1, 2, CV_32F);
             tail(w);
         }},
        {"element bytes beyond the data", [](NetWriter& w) {
             // 2^40 floats take 2^42 bytes. A size computed in 32 bits would wrap to 0 and appear
             // to fit the data.
             w.int32(1).string("a").string("ReLU").int32(0).int32(1);
             blobHeader(w, 1 << 20, 1 << 20, 2, CV_32F);
             tail(w);
         }},
        {"negative pin count", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(0).int32(-1);
         }},
        {"negative set count", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(0).int32(0).int32(-1);
         }},
        {"pin naming an unknown layer", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(0);
             w.int32(1).pin({7, 0}).intSet({}).intSet({}).int32(0).byte(0).int32(0);
         }},
        {"pin naming a later layer", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(0);
             // The record has id 1 and takes its input from id 1, which is not yet known as a
             // source at that point.
             w.int32(1).pin({1, 0}).intSet({}).intSet({}).int32(0).byte(0).int32(0);
         }},
        {"pin naming a missing input", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(0);
             // Id 0 is the input layer, which has a single name, so its only output index is 0.
             w.int32(1).pin({0, 1}).intSet({}).intSet({}).int32(0).byte(0).int32(0);
         }},
        {"consumer naming an unknown layer", [](NetWriter& w) {
             w.int32(1).string("a").string("ReLU").int32(0).int32(0);
             w.int32(1).pin({0, 0}).intSet({0}).intSet({}).int32(1).pin({9, 0}).byte(0).int32(0);
         }},
        {"layer id 0", [](NetWriter& w) {
             // Pins use id 0 for the input layer, so a layer record may not claim it.
             w.int32(0).string("a").string("ReLU").int32(0).int32(0);
             tail(w);
         }},
        {"empty name", [](NetWriter& w) {
             w.int32(1).string("").string("ReLU").int32(0).int32(0);
             tail(w);
         }},
        {"duplicate name", [](NetWriter& w) {
             w.layer(layerRecord(1, "a", "ReLU", {}, 0)).layer(layerRecord(2, "a", "ReLU", {}, 1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = fileWith(c.body);
        // The returned text is not needed; the call itself checks the refusal. readNet is then
        // tried on a fresh net, since it has to refuse the same bytes.
        parseError(bytes);
        cv::dnn::Net net;
        EXPECT_FALSE(readNet(net, bytes.data(), bytes.size()));
    }
}

// Each case departs in one place from the accepted form: weights, bias, an optional scale with one
// row, and for codes a range of two values, under a whole-number format the reader knows.
TEST(DnnNetReader, RefusesWeightLayoutsThatCannotBeDecoded) {
    const cv::Mat range = (cv::Mat_<float>(1, 2) << 0.0f, 1.0f);
    const struct {
        const char* name;
        int format;
        std::vector<cv::Mat> blobs;
        const char* extraKey;
    } cases[] = {
        {"format 2 without a bias", 2, {rampBlob({8, 2, 1, 1}, CV_8U), range}, nullptr},
        {"format 2 with float weights", 2, {rampBlob({8, 2, 1, 1}), rampBlob({8}), range}, nullptr},
        {"format 3 with 8-bit codes", 3, {rampBlob({8, 2, 1, 1}, CV_8U), rampBlob({8}), range}, nullptr},
        {"range of one value", 2, {rampBlob({8, 2, 1, 1}, CV_8U), rampBlob({8}), rampBlob({1, 1})}, nullptr},
        {"scale without columns", 0, {rampBlob({8, 2, 1, 1}), rampBlob({8}), cv::Mat(1, 0, CV_32F)}, nullptr},
        {"scale without rows", 0, {rampBlob({8, 2, 1, 1}), rampBlob({8}), cv::Mat(0, 8, CV_32F)}, nullptr},
        {"scale in n-dimensional form", 0, {rampBlob({8, 2, 1, 1}), rampBlob({8}), rampBlob({1, 8, 1, 1})}, nullptr},
        {"format 7", 7, {rampBlob({8, 2, 1, 1}), rampBlob({8})}, nullptr},
        {"fractional format", 0, {rampBlob({8, 2, 1, 1}), rampBlob({8})}, "data_format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::dnn::LayerParams p = convParams(8, 1, c.blobs);
        p.set("data_format", c.format);
        // Replaces the whole number set just above with 1.5, which must not be truncated to format
        // 1 and accepted.
        if (c.extraKey) p.set(c.extraKey, 1.5);
        parseError(writeNet(oneLayerNet(layerRecord(1, "conv", "Convolution", p, 0))));
    }
}

TEST(DnnNetReader, RefusesPackingWithoutAKernelSize) {
    // Packing is attempted only with kernels installed, and its block length depends on the kernel
    // size. The error has to mention the kernel, so a refusal for another reason does not pass.
    KernelsOn on;
    cv::dnn::LayerParams p;
    p.blobs = {rampBlob({8, 2, 1, 1})};
    EXPECT_NE(parseError(writeNet(oneLayerNet(layerRecord(1, "conv", "Convolution", p, 0)))).find("kernel"),
              std::string::npos);
}

}  // namespace
}  // namespace velkora
