/*
 * Runs the network graphs on small generated networks and checks outputs, error messages and
 * behaviour when memory is short. Most tests follow one path: a builder makes the network, its
 * bytes go into a store under a name, and the graph function is called with that name. Constant
 * networks make the output follow from the last layer's biases, so expected values can be worked
 * out by hand; random ones serve to compare two ways of computing the same thing. The memory tests
 * run in child processes, because the limit they set stays in force.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "../src/graph_support.h"
#include "engine_fixtures.h"
#include "velkora/core/check.h"
#include "velkora/inference/engine_graph_builders.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/resources/testing/memory_store.h"

namespace velkora {
namespace {

using namespace velkora::testing;

cv::Vec3b pixel(const cv::Mat& m) { return m.at<cv::Vec3b>(7, 300); }

// Returns the text of a failed check, or a fixed sentence when f finishes, so a missing failure
// shows up as a wrong message. Exceptions of other types pass through and fail the test.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CheckFailure& e) {
        return e.message();
    }
    return "no check failed";
}

// Layer 58 is the last of the 59, so its biases become the output planes after tanh. A bias of 60
// or -60 saturates to exactly 1 or -1 in float, which is why most expectations can compare for
// equality.
TEST(EngineGraphs, HeadNetConvertsConstantPlanes) {
    MemoryStore store;
    // Planes: -1, 0, 1 (colour), 0 (multipliers), 1 (mask), 0 (bald), -1 (full).
    NetworkBuilder b = constantEngineNetwork({{58, {-60, 0, 60, 0, 60, 0, -60}}});
    buildTwoResolution(b, TwoResolutionShape::Head);
    store.put("deep_learning/net.bin", b.bytes());
    cv::Mat texture, bald, full, mask, multipliers;
    ASSERT_EQ(runHeadNet("deep_learning/net.bin", testImage(512, 512, 1), texture, bald, full, mask, multipliers), 0);
    ASSERT_EQ(texture.type(), CV_8UC3);
    ASSERT_EQ(texture.size(), cv::Size(512, 512));
    EXPECT_EQ(pixel(texture), cv::Vec3b(255, 127, 0));  // blue from p2, red from p0; 0 gives 127
    ASSERT_EQ(mask.type(), CV_32FC1);
    ASSERT_EQ(mask.size(), cv::Size(512, 512));
    EXPECT_EQ(mask.at<float>(100, 5), 1.f);
    EXPECT_EQ(multipliers.at<float>(100, 5), 1.f);
    ASSERT_EQ(bald.size(), cv::Size(256, 256));
    ASSERT_EQ(full.size(), cv::Size(256, 256));
    EXPECT_EQ(bald.at<float>(3, 4), 0.5f);
    // p6 = -1 with the full mask: the bald geometry plus 0.003.
    EXPECT_EQ(full.at<float>(3, 4), (0.f + 0.003f) * 1.f + 0.5f);
}

// A mask plane of -1 gives mask 0, which cancels the height of plane 6 although that plane is at
// its maximum: (1 + 0.003) x 0 + 1 = 1, the bald value.
TEST(EngineGraphs, HeadNetWithoutHairKeepsTheBaldGeometry) {
    MemoryStore store;
    NetworkBuilder b = constantEngineNetwork({{58, {0, 0, 0, 0, -60, 60, 60}}});
    buildTwoResolution(b, TwoResolutionShape::Head);
    store.put("net.bin", b.bytes());
    cv::Mat texture, bald, full, mask, multipliers;
    ASSERT_EQ(runHeadNet("net.bin", testImage(512, 512, 2), texture, bald, full, mask, multipliers), 0);
    EXPECT_EQ(mask.at<float>(0, 0), 0.f);
    EXPECT_EQ(bald.at<float>(0, 0), 1.f);
    EXPECT_EQ(full.at<float>(0, 0), bald.at<float>(0, 0));
}

// The two graphs end differently. Smile applies tanh in its last layer, while removal adds a tenth
// of its last layer's output to the upsampled coarse output and applies tanh to the sum.
TEST(EngineGraphs, RemovalAndSmileGraphsGiveTheColoursTheirBiasesImply) {
    MemoryStore store;
    {
        // Smile: tanh of the final biases.
        NetworkBuilder b = constantEngineNetwork({{58, {60, 0, -60}}});
        buildTwoResolution(b, TwoResolutionShape::Smile);
        store.put("smile.bin", b.bytes());
        cv::Mat out;
        runSmileRemovalNet("smile.bin", testImage(512, 512, 3), out);
        ASSERT_EQ(out.size(), cv::Size(512, 512));
        EXPECT_EQ(pixel(out), cv::Vec3b(0, 127, 255));
    }
    {
        // Removal: tanh(U + 0.1 V) with U the raw coarse output 0.5 and V the raw final output 2.
        NetworkBuilder b = constantEngineNetwork({{53, {0.5f}}, {59, {2.f}}});
        buildTwoResolution(b, TwoResolutionShape::Removal);
        store.put("glasses.bin", b.bytes());
        cv::Mat out;
        runRemovalNet("glasses.bin", testImage(512, 512, 4), out);
        // The product is taken in double and narrowed before tanh, in the same order as the graph,
        // so the byte can match exactly: tanh(0.7) is about 0.6044, and 1.6044 x 127.49999 is
        // about 204.6, which rounds to 205.
        const float v = std::tanh(float(double(0.5f) + double(2.f) * 0.1));
        const auto expected = uint8_t(std::nearbyint((v + 1.f) * 127.49999f));
        EXPECT_EQ(pixel(out), cv::Vec3b(expected, expected, expected));
    }
}

// A network read ahead serves the next call that reads it, once; one that could not be
// read ahead fails that call as it would have without the reading ahead.
TEST(EngineGraphs, NetworksReadAheadServeTheirNextCallOnce) {
    MemoryStore store;
    // The bias shows which version of the network a call used: 0 gives the byte 128 and 60 gives
    // 255.
    auto cloth = [](float bias) {
        NetworkBuilder b = constantEngineNetwork({{43, {bias}}});
        buildSevenLevel(b, SevenLevelShape::Cloth);
        return b.bytes();
    };
    auto clothAt = [](const std::string& name) {
        cv::Mat out;
        runClothSegmentationNet(name, testImage(256, 256, 6), out);
        return out.at<uint8_t>(200, 17);
    };
    store.put("cloth.bin", cloth(0.f));
    store.put("bad.bin", "not a network");
    // The messages are recorded before anything is read ahead, to serve as the standard for the
    // later calls.
    const std::string missingAlone = messageOf([&] { clothAt("missing.bin"); });
    const std::string badAlone = messageOf([&] { clothAt("bad.bin"); });
    // Without these two checks, calls that wrongly succeed both before and after would compare
    // equal and pass.
    ASSERT_NE(missingAlone, "no check failed");
    ASSERT_NE(badAlone, "no check failed");

    // Two of the three names cannot be read, yet this call must not throw: their failures belong
    // to the later calls that ask for them.
    preloadEngineNetworks({"cloth.bin", "missing.bin", "bad.bin"});
    EXPECT_EQ(clothAt("cloth.bin"), 128);
    // The stored file changes after the first call took the network read ahead, so 255 can only
    // come from a fresh read.
    store.put("cloth.bin", cloth(60.f));
    EXPECT_EQ(clothAt("cloth.bin"), 255) << "read anew once the one read ahead was taken";
    EXPECT_EQ(messageOf([&] { clothAt("missing.bin"); }), missingAlone);
    EXPECT_EQ(messageOf([&] { clothAt("bad.bin"); }), badAlone);

    preloadEngineNetworks({"cloth.bin"});
    dropPreloadedEngineNetworks();
    // The network read ahead before the drop had bias 60. Had it survived, the next call would
    // give 255 instead of 128.
    store.put("cloth.bin", cloth(0.f));
    EXPECT_EQ(clothAt("cloth.bin"), 128) << "what no call took is gone";
}

TEST(EngineGraphs, SevenLevelGraphsConvertTheirPlanes) {
    MemoryStore store;
    {
        // Four channels: skip 0 is read with its zero channels.
        NetworkBuilder b = constantEngineNetwork({{43, {60, 0, -60}}});
        buildSevenLevel(b, SevenLevelShape::Relighting, 4);
        store.put("relighting/net_rgb.bin", b.bytes());
        cv::Mat out;
        runRelightingNet("relighting/net_rgb.bin", testImage(256, 256, 5), out);
        ASSERT_EQ(out.type(), CV_8UC3);
        ASSERT_EQ(out.size(), cv::Size(256, 256));
        // A plane value of 0 becomes 128 here but 127 in the two-resolution graphs, whose factor
        // is slightly below 127.5.
        EXPECT_EQ(out.at<cv::Vec3b>(9, 9), cv::Vec3b(0, 128, 255));
    }
    {
        NetworkBuilder b = constantEngineNetwork({{43, {0}}});
        buildSevenLevel(b, SevenLevelShape::Cloth);
        store.put("cloth.bin", b.bytes());
        cv::Mat out;
        runClothSegmentationNet("cloth.bin", testImage(256, 256, 6), out);
        ASSERT_EQ(out.type(), CV_8UC1);
        EXPECT_EQ(out.at<uint8_t>(200, 17), 128);  // 127.5 rounds to the even 128
    }
    // p0 is the raw value of the output plane. The byte mask scales by 255, rounds and clamps (0.5
    // gives 127.5, then the even 128), while the float mask keeps 1.2 and -0.1 as they are.
    struct HairCase {
        float p0;
        uint8_t byte;
    } hairCases[] = {{0.5f, 128}, {1.2f, 255}, {-0.1f, 0}};
    for (const HairCase& c : hairCases) {
        NetworkBuilder b = constantEngineNetwork({{43, {c.p0}}});
        buildSevenLevel(b, SevenLevelShape::Hair);
        store.put("hair.bin", b.bytes());
        cv::Mat mask, maskFloat;
        runHairSegmentationNet("hair.bin", testImage(256, 256, 7), mask, false);
        runHairSegmentationNet("hair.bin", testImage(256, 256, 7), maskFloat, true);
        ASSERT_EQ(mask.type(), CV_8UC1);
        ASSERT_EQ(maskFloat.type(), CV_32FC1);
        EXPECT_EQ(mask.at<uint8_t>(1, 2), c.byte) << c.p0;
        EXPECT_EQ(maskFloat.at<float>(1, 2), c.p0);
    }
}

// Runs the same random networks with the blocked layout forbidden and then allowed. The kept
// outputs are the hair mask and multipliers of the head network and the float mask of the hair
// network.
TEST(EngineGraphs, BlockedAndPlanarPathsAgree) {
    MemoryStore store;
    NetworkBuilder head(21);
    buildTwoResolution(head, TwoResolutionShape::Head);
    store.put("head.bin", head.bytes());
    NetworkBuilder hair(22);
    buildSevenLevel(hair, SevenLevelShape::Hair);
    store.put("hair.bin", hair.bytes());
    const cv::Mat face = testImage(512, 512, 8), crop = testImage(256, 256, 9);
    cv::Mat results[2][3];
    for (int blocked = 0; blocked < 2; ++blocked) {
        setEngineBlockedLayoutAllowed(blocked == 1);
        cv::Mat texture, bald, full;
        const int code = runHeadNet("head.bin", face, texture, bald, full, results[blocked][0], results[blocked][1]);
        runHairSegmentationNet("hair.bin", crop, results[blocked][2], true);
        // The switch is global, so it is set back before the assertion, which leaves the test at
        // once when it fails.
        setEngineBlockedLayoutAllowed(true);
        ASSERT_EQ(code, 0);
    }
    for (int i = 0; i < 3; ++i) {
        // The two layouts may add terms in a different order, so results are compared within a
        // tolerance rather than for equality.
        EXPECT_LT(cv::norm(results[0][i], results[1][i], cv::NORM_INF), 1e-4) << "output " << i;
        // Random weights give varied outputs, not a constant.
        double lo, hi;
        cv::minMaxLoc(results[0][i], &lo, &hi);
        EXPECT_GT(hi - lo, 1e-3) << "output " << i;
    }
}

TEST(EngineGraphs, ReadsItsNetworkFromTheFileStore) {
    const std::string root = std::string(VELKORA_BINARY_DIR) + "/engine_graphs_store";
    std::filesystem::create_directories(root + "/deep_learning");
    NetworkBuilder b = constantEngineNetwork({{9, {-0.5f}}});
    buildClassifier(b, 3);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the graph opens it.
    std::ofstream(root + "/deep_learning/beard_classify_net.bin", std::ios::binary) << b.bytes();
    ResourceManagerFilesystem store(root);
    ResourceManager::setInstance(&store);
    const float score = runClassifierNet("deep_learning/beard_classify_net.bin", testImage(256, 256, 1));
    // The store is a local object, so the global pointer to it is cleared before it goes out of
    // scope and before an expectation is evaluated.
    ResourceManager::setInstance(nullptr);
    EXPECT_EQ(score, -0.5f);
}

// The output pair with planar offsets (8 channels) and pixel-blocked ones (32).
TEST(EngineGraphs, OutputPairMatchesThePlainReference) {
    for (int channels : {8, 32}) {
        NetworkBuilder b{uint32_t(channels)};
        b.outputPair({channels, 12, 10}, 3);
        const EngineNetwork net = readNetwork(b.bytes());
        const std::vector<float> input = randomValues(size_t(channels) * 120, 5);
        // The first record computes the offsets, without activation, and the second uses them. The
        // reference follows the two steps separately, while graph::outputPair does both in one
        // call and leaves its offsets in off.
        const std::vector<float> offsets = referenceConvolution(b.records[0], input, kActivationNone);
        const std::vector<float> expected = referenceConvolution(b.records[1], input, kActivationTanh, &offsets);
        EngineTensor in = tensorOf(input), off, out;
        graph::outputPair(net, 0, in, off, out, kActivationTanh);
        ASSERT_EQ(out.size, expected.size()) << channels;
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(out.data[i], expected[i], 1e-4) << channels << " at " << i;
    }
}

TEST(EngineGraphs, ScoreGraphs) {
    MemoryStore store;
    {
        NetworkBuilder b = constantEngineNetwork({{9, {0.75f}}});
        buildClassifier(b, 3);
        store.put("deep_learning/glasses_detection_net.bin", b.bytes());
        EXPECT_EQ(runClassifierNet("deep_learning/glasses_detection_net.bin", testImage(256, 256, 1)), 0.75f);
    }
    {
        // Layer 0 sums planes 3 to 5 (second minus first image); all others pass it on.
        NetworkBuilder b;
        b.bias = [](size_t, int) { return 0.f; };
        // A column is a channel times 9 plus a kernel tap, so column % 9 == 4 is the centre of a 3
        // x 3 kernel and column / 9 >= 3 selects input planes 3 to 5. From layer 8 on, the values
        // are simply summed.
        b.weight = [](size_t layer, int, int column, float& v) {
            if (layer == 0) v = column / 9 >= 3 && column % 9 == 4 ? 1.f : 0.f;
            else if (layer < 8) v = column % 9 == 4 ? 1.f : 0.f;
            else v = 1.f;
            return true;
        };
        buildClassifier(b, 6, 1);
        store.put("glasses_check_net.bin", b.bytes());
        const cv::Mat face = testImage(512, 512, 2);
        // Equal images cancel exactly, and the biases are 0, so the score is 0 without rounding
        // error.
        EXPECT_EQ(runGlassesCheckNet("glasses_check_net.bin", face, face), 0.f);
        // Adding to an 8-bit image saturates at 255 instead of wrapping, so no pixel becomes
        // darker and the difference cannot turn negative.
        cv::Mat brighter = face + cv::Scalar::all(20);
        EXPECT_GT(runGlassesCheckNet("glasses_check_net.bin", face, brighter), 0.f);
        EXPECT_NE(messageOf([&] { runGlassesCheckNet("glasses_check_net.bin", face(cv::Rect(0, 0, 300, 300)),
                                                     face(cv::Rect(0, 0, 300, 300))); })
                      .find("at least 392 x 340"),
                  std::string::npos);
    }
    {
        // A is layer 10's biases; C passes on the third scalar / 985 through B.
        NetworkBuilder b;
        b.bias = [](size_t layer, int c) { return layer == 10 ? float(c) : 0.f; };
        // The weights form a path for single values. Layers below 11 give nothing but their
        // biases, layer 11 picks the third scalar, and layer 14 skips the 16 + 10 inputs that come
        // before B. The remaining layers hand on their first value.
        b.weight = [](size_t layer, int row, int column, float& v) {
            if (layer < 11) v = 0.f;
            else if (layer == 11) v = column == 2 ? 1.f : 0.f;
            else if (layer == 14) v = column == 16 + 10 ? 1.f : 0.f;  // first value of B
            else v = row == 0 && column == 0 ? 1.f : 0.f;
            return true;
        };
        buildBodyShapeNetwork(b);
        store.put("body.bin", b.bytes());
        std::vector<float> first, second;
        // The third scalar is 985 so that its division by 985 gives exactly 1, the value expected
        // in second[0]. The other scalars meet zero weights.
        runBodyShapeNet(first, second, "body.bin", testImage(256, 256, 3), -1.f, 0.f, 985.f);
        ASSERT_EQ(first.size(), 10u);
        ASSERT_EQ(second.size(), 10u);
        EXPECT_EQ(first[3], 3.f);
        EXPECT_EQ(second[0], 1.f);
    }
}

// Breaks one property of a sound network at a time and expects a message that names the file and,
// where it applies, the layer. Finding the text anywhere in the message is enough.
TEST(EngineGraphs, WrongFilesAreRefusedBeforeTheyRun) {
    MemoryStore store;
    NetworkBuilder head(3), relighting(4), classifier(5), body(6);
    buildTwoResolution(head, TwoResolutionShape::Head);
    buildSevenLevel(relighting, SevenLevelShape::Relighting);
    buildClassifier(classifier, 3);
    buildBodyShapeNetwork(body);
    const cv::Mat face = testImage(512, 512, 1), crop = testImage(256, 256, 2);
    // These wrappers give the graph functions one common signature, so the table of cases can hold
    // them side by side.
    auto runHead = [&](const std::string& name) {
        cv::Mat t, bg, fg, m, mu;
        runHeadNet(name, face, t, bg, fg, m, mu);
    };
    auto runRelighting = [&](const std::string& name) {
        cv::Mat out;
        runRelightingNet(name, crop, out);
    };
    auto runClassifier = [&](const std::string& name) { runClassifierNet(name, crop); };
    auto runBody = [&](const std::string& name) {
        std::vector<float> a, c;
        runBodyShapeNet(a, c, name, crop, 1.f, 0.f, 0.f);
    };
    // Reads one more channel: weights resized to match, so the file itself is sound.
    auto widen = [](NetworkBuilder n, size_t layer) {
        EngineWeightRecord& r = n.records[layer];
        r.inChannels += 1;
        // An inner product has one weight per input in a row; the other layers widened here are
        // taken to have 3 x 3 kernels, so 9 per channel.
        const size_t row = r.isInnerProduct() ? size_t(r.inChannels) : size_t(9 * r.inChannels);
        r.setFloatWeights(std::vector<float>(size_t(r.outChannels) * row, 0.f));
        return n;
    };
    NetworkBuilder shortHead = head;
    shortHead.records.pop_back();
    NetworkBuilder smallHead = head;
    // Input and output width change together, which keeps the layer consistent in itself. It then
    // disagrees just with the 512 x 512 picture that the graph feeds it.
    smallHead.records[0].inWidth = smallHead.records[0].outWidth = 256;
    struct Case {
        const char* name;
        NetworkBuilder network;
        std::function<void(const std::string&)> run;
        const char* message;
    } cases[] = {
        {"short.bin", shortHead, runHead, "(58 vs. 59) layers in the network short.bin"},
        {"decoder.bin", widen(head, 40), runHead, "network decoder.bin, layer 40: reads 17 x 34 x 34, the graph gives 16 x 34 x 34"},
        {"first.bin", smallHead, runHead, "network first.bin, layer 0: reads 3 x 256 x 512, the graph gives 3 x 512 x 512"},
        {"refine.bin", widen(head, 54), runHead, "layer 54: reads"},
        {"relighting.bin", widen(relighting, 30), runRelighting, "layer 30: reads"},
        {"classifier.bin", widen(classifier, 8), runClassifier, "layer 8: reads 5 values, the graph gives 4"},
        {"body.bin", widen(body, 14), runBody, "layer 14: reads 31 values, the graph gives 30"},
        {"relighting-count.bin", head, runRelighting, "(59 vs. 44) layers in the network relighting-count.bin"},
    };
    // In the decoder case, layer 40 is the decoder block with k = 2: its 34 x 34 input is a 32 x
    // 32 plane with a border of one pixel on each side.
    for (const Case& c : cases) {
        store.put(c.name, c.network.bytes());
        const std::string message = messageOf([&] { c.run(c.name); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }

    store.put("good.bin", head.bytes());
    cv::Mat t, bg, fg, m, mu;
    // The network is sound this time and the image is wrong, 256 x 256 instead of 512 x 512. The
    // check fails before an output is assigned, so the texture must still be empty afterwards.
    EXPECT_NE(messageOf([&] { runHeadNet("good.bin", crop, t, bg, fg, m, mu); }).find("reads a 512 x 512 image"),
              std::string::npos);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(messageOf([&] { runHeadNet("deep_learning/missing.bin", face, t, bg, fg, m, mu); }),
              "Check failed: networkResource->good() deep_learning/missing.bin");
}

// Limits the address space to what the process uses plus `extraMb`. The image library runs
// on this thread only: new worker threads would reserve stacks and heaps against the limit
// and make the outcome depend on the machine's core count.
void limitAddressSpace(size_t extraMb) {
    cv::setNumThreads(1);
    // A thread's first allocation would reserve a 64 MB malloc arena of its own, so
    // which threads allocate first would decide what is left under the limit.
    mallopt(M_ARENA_MAX, 1);
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // The first number in statm is the total size of the address space in pages, the quantity that
    // RLIMIT_AS restricts.
    std::ifstream status("/proc/self/statm");
    size_t pages = 0;
    status >> pages;
    // Pages are counted as 4096 bytes, and the shift by 20 turns megabytes into bytes. Just the
    // soft limit changes; the hard limit keeps the value read above.
    limit.rlim_cur = pages * 4096 + (extraMb << 20);
    setrlimit(RLIMIT_AS, &limit);
}

// Room for the network, not for one 296 MB tensor; 3 when the head network
// returned -1 and left every output untouched.
int headNetUnderMemoryLimit() {
    limitAddressSpace(280);
    cv::Mat t, bg, fg, m, mu;
    // The limit is already in force, so even the test image is allocated under it and counts
    // against the 280 MB.
    const int code = runHeadNet("net.bin", testImage(512, 512, 1), t, bg, fg, m, mu);
    return code == -1 && t.empty() && bg.empty() && fg.empty() && m.empty() && mu.empty() ? 3 : 4;
}

// 3 when the relighting graph failed the reservation check with `message`.
int relightingUnderMemoryLimit(size_t extraMb, const std::string& message) {
    limitAddressSpace(extraMb);
    try {
        cv::Mat out;
        runRelightingNet("relighting.bin", testImage(256, 256, 1), out);
    } catch (const CheckFailure& e) {
        // The text must match in full: a check that fails elsewhere gives 4, and a graph that
        // finishes gives 5, so neither passes for the expected failure.
        return e.message() == message ? 3 : 4;
    }
    return 5;
}

TEST(EngineGraphsDeathTest, FailedReservations) {
    MemoryStore store;
    NetworkBuilder head(4), relighting(5);
    buildTwoResolution(head, TwoResolutionShape::Head);
    buildSevenLevel(relighting, SevenLevelShape::Relighting);
    store.put("net.bin", head.bytes());
    store.put("relighting.bin", relighting.bytes());
    // In this style the child starts the test program afresh and runs this test up to its own exit
    // statement, so the networks above are built again there. The style has to be chosen before
    // the first EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function's result becomes the exit code. _Exit ends the child at once, without
    // destructors or exit handlers that might need memory under the limit, and 3 cannot be
    // confused with an ordinary exit of 0 or 1.
    EXPECT_EXIT(std::_Exit(headNetUnderMemoryLimit()), ::testing::ExitedWithCode(3), "");
    // A working tensor of the seven-level graphs takes 147 MB.
    EXPECT_EXIT(std::_Exit(relightingUnderMemoryLimit(140, "Check failed: input.data Unable to allocate memory")),
                ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace velkora
