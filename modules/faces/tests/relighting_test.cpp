#include "velkora/faces/relighting.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "faces_test_support.h"
#include "velkora/inference/engine_graph_builders.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::FixtureStore;

// A relighting network whose output is one colour; each plane's bias is +60 (255),
// 0 (128) or -60 (0), in the order red, green, blue.
std::string constantRelighting(std::vector<float> rgbBiases) {
    NetworkBuilder b;
    b.zeroWeights = true;
    b.bias = [rgbBiases](size_t layer, int c) { return layer == 43 ? rgbBiases[size_t(c) % 3] : 0.f; };
    buildSevenLevel(b, SevenLevelShape::Relighting);
    return b.bytes();
}

const cv::Vec3b kRgbColour(0, 128, 255);  // from {60, 0, -60}
const cv::Vec3b kMixColour(255, 0, 128);  // from {0, -60, 60}

void writeNetworks(FixtureStore& store, bool withMix) {
    store.write("relighting/net_rgb.bin", constantRelighting({60, 0, -60}));
    if (withMix) store.write("relighting/net_mix.bin", constantRelighting({0, -60, 60}));
}

bool uniform(const cv::Mat& image, cv::Vec3b colour) {
    return cv::norm(image, cv::Mat(image.size(), CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])),
                    cv::NORM_INF) == 0;
}

TEST(RemoveLighting, UniformImagesTakeTheMixColourOrStay) {
    FixtureStore store;
    writeNetworks(store, true);
    store.pack();
    struct Case {
        cv::Size size;
        cv::Vec3b colour;
        bool rgbOnly;
        cv::Vec3b expected;
    } cases[] = {
        // The networks reproduce the input: nothing changes.
        {{300, 200}, kRgbColour, true, kRgbColour},
        // rgb only keeps the low frequencies of the input, so a uniform input stays.
        {{256, 256}, {40, 90, 200}, true, {40, 90, 200}},
        {{173, 411}, {40, 90, 200}, true, {40, 90, 200}},
        // With the mix network the low frequencies become the mix output's.
        {{256, 256}, {40, 90, 200}, false, kMixColour},
        {{300, 200}, {40, 90, 200}, false, kMixColour},
    };
    for (const Case& c : cases) {
        cv::Mat image(c.size, CV_8UC3, cv::Scalar(c.colour[0], c.colour[1], c.colour[2]));
        removeLighting(image, c.rgbOnly);
        ASSERT_EQ(image.size(), c.size);
        EXPECT_TRUE(uniform(image, c.expected)) << c.size << " rgbOnly " << c.rgbOnly << ": " << image.at<cv::Vec3b>(5, 5);
    }
}

TEST(RemoveLighting, RgbOnlyNeverFetchesTheMixNetwork) {
    FixtureStore store;
    writeNetworks(store, false);
    store.pack();
    cv::Mat image(64, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    removeLighting(image, true);
    EXPECT_TRUE(uniform(image, {1, 2, 3}));
    const cv::Mat before = image.clone();
    const std::string message = checkMessage([&] { removeLighting(image, false); });
    EXPECT_NE(message.find("Check failed: networkResource->good() "), std::string::npos) << message;
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
}

TEST(RemoveLighting, SumsAreClampedToBytes) {
    // A fine checkerboard averages to mid grey at 256, so a change of about +-127 lands on
    // every cell: white cells under a white mix overflow and black ones under a black mix
    // underflow, while the other cells move to mid grey.
    struct Case {
        std::vector<float> mix;
        uint8_t cell, expected;
    } cases[] = {{{60, 60, 60}, 255, 255}, {{-60, -60, -60}, 0, 0}};
    for (const Case& c : cases) {
        FixtureStore store;
        store.write("relighting/net_rgb.bin", constantRelighting({0, 0, 0}));
        store.write("relighting/net_mix.bin", constantRelighting(c.mix));
        store.pack();
        cv::Mat image(512, 512, CV_8UC3);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x + y) % 2 ? 255 : 0);
        removeLighting(image, false);
        for (int y = 100; y < 110; ++y)
            for (int x = 100; x < 110; ++x)
                if (((x + y) % 2 ? 255 : 0) == c.cell)
                    ASSERT_EQ(image.at<cv::Vec3b>(y, x), cv::Vec3b::all(c.expected));
                else
                    ASSERT_NEAR(image.at<cv::Vec3b>(y, x)[1], 128, 8) << x << ", " << y;
    }
}

TEST(RemoveLighting, OnlyEightBitColourImagesAndThreadCountKept) {
    FixtureStore store;
    store.write("relighting/other.bin", "");  // no networks: a network run fails differently
    store.pack();
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    const int three = cv::getNumThreads();
    for (int type : {CV_8UC4, CV_8UC1, CV_32FC3}) {
        cv::Mat image(256, 256, type, cv::Scalar::all(9));
        const std::string message = checkMessage([&] { removeLighting(image, true); });
        EXPECT_EQ(message.rfind("Check failed: image.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3)) ", 0), 0u)
            << message;
    }
    cv::Mat image(256, 256, CV_8UC3, cv::Scalar::all(9));
    checkMessage([&] { removeLighting(image, true); });  // fails inside the network run
    EXPECT_EQ(cv::getNumThreads(), three);
    cv::setNumThreads(threads);
}

}  // namespace
}  // namespace velkora
