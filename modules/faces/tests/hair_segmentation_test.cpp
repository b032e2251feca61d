#include "velkora/faces/hair_segmentation.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "faces_test_support.h"
#include "velkora/inference/engine_graph_builders.h"
#include "velkora/faces/face_alignment.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::FixtureStore;

const char kNet[] = "hair_resources/hair_segmentation/network/model.bin";
const char kTemplate[] = "hair_resources/hair_segmentation/canonic_landmarks.csv";

// A hair network whose probability is p everywhere.
std::string constantHair(float p) {
    NetworkBuilder b;
    b.zeroWeights = true;
    b.bias = [p](size_t layer, int) { return layer == 43 ? p : 0.f; };
    buildSevenLevel(b, SevenLevelShape::Hair);
    return b.bytes();
}

TEST(HairSegmenter, TemplateFrameIsTruncatedAndScaled) {
    const cv::Mat t256 = getCanonicalLandmarks(cv::Size(256, 256));
    struct Case {
        float width, height;
        std::string error;
    } cases[] = {{256.9f, 256.2f, ""}, {512, 512, ""}, {128, 128, ""}, {256, 255.5f, "Check failed: width == height "},
                   {0.5f, 0.9f, "Check failed: width > 0 (0 vs. 0) the frame of the canonic landmarks is empty"},
                   {3e38f, 3e38f,
                    "Check failed: std::fabs(table.at<float>(0, i)) < 1e9f the frame of the canonic landmarks is out "
                    "of range"}};
    for (const Case& c : cases) {
        FixtureStore store;
        store.write(kTemplate, canonicLandmarksText(c.width, c.height));
        store.pack();
        if (!c.error.empty()) {
            EXPECT_EQ(checkMessage([] { HairSegmenter segmenter; }), c.error);
            continue;
        }
        const HairSegmenter segmenter;
        EXPECT_EQ(segmenter.networkName, kNet);
        // A frame that truncates to 256 is taken as it is written.
        const double expectedScale = int(c.width) == 256 ? c.width / 256.0 : 1.0;
        EXPECT_LT(cv::norm(segmenter.canonicLandmarks, t256 * expectedScale, cv::NORM_INF), 1e-3) << c.width;
    }
}

TEST(HairSegmenter, SegmentsTheAlignedCrop) {
    FixtureStore store;
    store.write(kTemplate, canonicLandmarksText(256, 256));
    store.write(kNet, constantHair(0.8f));
    store.pack();
    cv::Mat photo(400, 500, CV_8UC3);
    cv::randu(photo, 0, 256);
    const cv::Mat t = getCanonicalLandmarks(cv::Size(256, 256));
    std::vector<cv::Point2f> landmarks;
    for (int i = 0; i < 68; ++i) landmarks.emplace_back(t.at<float>(i, 0) + 40, t.at<float>(i, 1) + 70);
    const HairSegmenter segmenter;
    cv::Mat crop, mask, maskFloat, transform;
    segmenter.segment(photo, landmarks, crop, mask, &transform, false);
    ASSERT_EQ(crop.size(), cv::Size(256, 256));
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(mask.at<uint8_t>(100, 30), 204);  // 0.8 * 255
    EXPECT_EQ(cv::norm(crop, photo(cv::Rect(40, 70, 256, 256)), cv::NORM_INF), 0);
    const cv::Mat expected = (cv::Mat_<double>(2, 3) << 1, 0, -40, 0, 1, -70);
    EXPECT_LT(cv::norm(transform, expected, cv::NORM_INF), 1e-3);
    segmenter.segmentRoi(crop, maskFloat, true);
    ASSERT_EQ(maskFloat.type(), CV_32FC1);
    EXPECT_FLOAT_EQ(maskFloat.at<float>(7, 200), 0.8f);

    std::vector<cv::Point2f> short67 = landmarks;
    short67.pop_back();
    struct Case {
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {[&] { segmenter.segment(photo, short67, crop, mask, nullptr, false); },
         "Check failed: static_cast<int>(landmarks.size()) == canonicLandmarks.rows "},
        {[&] { segmenter.segment(cv::Mat(), landmarks, crop, mask, nullptr, false); }, "Check failed: !image.empty() "},
        {[&] { segmenter.segment(cv::Mat(9, 9, CV_8UC1), landmarks, crop, mask, nullptr, false); },
         "Check failed: image.type() == CV_8UC3 "},
        {[&] { segmenter.segmentRoi(cv::Mat(255, 256, CV_8UC3), mask, false); },
         "Check failed: imageROI.size() == cv::Size(resolution, resolution) "},
        {[&] { segmenter.segmentRoi(cv::Mat(), mask, false); }, "Check failed: !imageROI.empty() "},
        {[&] { segmenter.segmentRoi(cv::Mat(256, 256, CV_8UC4), mask, false); },
         "Check failed: imageROI.type() == CV_8UC3 "},
    };
    for (const Case& c : cases) EXPECT_EQ(checkMessage(c.call), c.expected);

    // A missing network fails inside the engine, with the thread count restored.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    const int three = cv::getNumThreads();
    HairSegmenter other("hair_resources/none.bin", kTemplate);
    EXPECT_NE(checkMessage([&] { other.segmentRoi(crop, mask, false); }).find("networkResource->good()"),
              std::string::npos);
    EXPECT_EQ(cv::getNumThreads(), three);
    cv::setNumThreads(threads);
}

// A 10 x 10 image whose first `n` pixels (row-major) are `hair` under mask value 255;
// the others are (1, 2, 3) under maskRest.
struct HairPatch {
    cv::Mat image, mask;
};
HairPatch patch(int n, cv::Vec3b hair, uint8_t maskRest = 0) {
    HairPatch p{cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Mat(10, 10, CV_8UC1, cv::Scalar(maskRest))};
    for (int i = 0; i < n; ++i) {
        p.image.at<cv::Vec3b>(i / 10, i % 10) = hair;
        p.mask.at<uint8_t>(i / 10, i % 10) = 255;
    }
    return p;
}

TEST(HairColor, MedianOfConfidentHairPixels) {
    struct Case {
        const char* what;
        HairPatch p;
        bool brighten;
        cv::Scalar expected;
    } cases[] = {
        {"19 hair pixels are too few", patch(19, {50, 60, 70}), false, {-1, -1, -1, 0}},
        {"20 are enough", patch(20, {50, 60, 70}), false, {50, 60, 70, 0}},
        {"250 is not hair", patch(19, {50, 60, 70}, 250), false, {-1, -1, -1, 0}},
        {"251 is", patch(19, {50, 60, 70}, 251), false, {1, 2, 3, 0}},
        // Every byte value has its bin: 255 and 0 are medians like any other.
        {"red 255", patch(30, {10, 20, 255}), false, {10, 20, 255, 0}},
        {"all channels 0", patch(30, {0, 0, 0}), false, {0, 0, 0, 0}},
        {"too few stay missing when brightened", patch(5, {50, 60, 70}), true, {-1, -1, -1, 0}},
        {"dark grey dims by 0.95", patch(25, {30, 30, 30}), true, {28, 28, 28, 0}},
        {"mid grey", patch(25, {92, 92, 92}), true, {94, 94, 94, 0}},
        {"light grey brightens by 1.09", patch(25, {200, 200, 200}), true, {218, 218, 218, 0}},
        {"value capped at 255", patch(25, {250, 250, 250}), true, {255, 255, 255, 0}},
        {"a bright red keeps its hue", patch(25, {0, 0, 200}), true, {0, 0, 218, 0}},
        {"red 255 stays 255 when brightened", patch(25, {0, 0, 255}), true, {0, 0, 255, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(estimateHairColor(c.p.image, c.p.mask, c.brighten), c.expected) << c.what;

    // Half the hair at (1, 2, 3), half at 40: the first value reaching half is the median.
    HairPatch half = patch(20, {40, 40, 40});
    for (int i = 20; i < 40; ++i) half.mask.at<uint8_t>(i / 10, i % 10) = 255;
    EXPECT_EQ(estimateHairColor(half.image, half.mask, false), cv::Scalar(1, 2, 3, 0));

    EXPECT_EQ(checkMessage([] { estimateHairColor(cv::Mat(), cv::Mat(), false); }), "Check failed: !image.empty() ");
    EXPECT_EQ(checkMessage([] { estimateHairColor(cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 5, CV_8UC1), false); }),
              "Check failed: image.size() == hairMask.size() ");
    EXPECT_EQ(checkMessage([] { estimateHairColor(cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_32FC1), false); }),
              "Check failed: hairMask.type() == CV_8UC1 ");
}

TEST(HairColor, ChannelMedianOnlyMissingForAnEmptyMask) {
    const cv::Mat values = (cv::Mat_<uint8_t>(1, 6) << 0, 255, 255, 255, 7, 9);
    struct Case {
        std::vector<uint8_t> mask;
        double expected;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, -1},   {{1, 0, 0, 0, 0, 0}, 0},     {{0, 1, 1, 1, 1, 1}, 255},
        {{1, 1, 0, 0, 1, 1}, 7},    {{1, 0, 0, 0, 0, 1}, 0},     {{0, 0, 0, 0, 1, 1}, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channelMedianInMask(values, cv::Mat(c.mask, true).reshape(1, 1)), c.expected);
}

TEST(EyebrowColor, MeanOfTheDarkerThird) {
    // Three pixels of one eyebrow, grey 10, 50 and 90: the threshold is 50.
    cv::Mat face(40, 40, CV_8UC3, cv::Scalar(200, 200, 200));
    face.at<cv::Vec3b>(10, 10) = {10, 10, 10};
    face.at<cv::Vec3b>(10, 11) = {40, 50, 60};
    face.at<cv::Vec3b>(10, 12) = {90, 90, 90};
    std::vector<cv::Point2f> landmarks(68, cv::Point2f(-30.f, -30.f));
    const cv::Point2f brow[5] = {{9.6f, 10.4f}, {11.f, 10.f}, {12.2f, 9.8f}, {12.f, 10.f}, {11.f, 10.f}};
    for (int i = 0; i < 5; ++i) landmarks[17 + i] = brow[i];
    const cv::Scalar colour = estimateEyebrowColor(face, landmarks);
    EXPECT_EQ(colour, cv::Scalar(25, 30, 35, 0));
    // A missing point leaves the polygon of the others.
    std::vector<cv::Point2f> withNan = landmarks;
    withNan[19].x = std::nanf("");
    EXPECT_EQ(estimateEyebrowColor(face, withNan), colour);

    std::vector<cv::Point2f> outside(68, cv::Point2f(-30.f, -30.f));
    EXPECT_EQ(estimateEyebrowColor(face, outside), cv::Scalar(0, 0, 0, 0));
    outside.pop_back();
    EXPECT_EQ(checkMessage([&] { estimateEyebrowColor(face, outside); }),
              "Check failed: landmarks.size() == 68 (67 vs. 68) Expected to work with dlib landmarks.");
    EXPECT_EQ(checkMessage([&] { estimateEyebrowColor(cv::Mat(40, 40, CV_8UC1), landmarks); }),
              "Check failed: faceImg.type() == (((0) & ((1 << 3) - 1)) + (((3)-1) << 3)) (0 vs. 16) ");
}

}  // namespace
}  // namespace velkora
