#include "velkora/faces/face_detector.h"

#include <gtest/gtest.h>

#include "faces_test_support.h"

namespace velkora {
namespace {

using testing::checkMessage;

FaceDetector detectorOf(const std::vector<std::vector<float>>& rows) {
    return FaceDetector(readNetBytes(detectorBytes(rows)));
}

// 1024 x 512, so that fractions with power-of-two denominators give exact pixels.
const cv::Mat kWide(512, 1024, CV_8UC3, cv::Scalar(40, 80, 120));

TEST(FaceDetector, FiltersDetectionRows) {
    struct Case {
        const char* name;
        std::vector<float> row;
        bool kept;
        cv::Rect box;
    };
    const Case cases[] = {
        {"confidence equal to the minimum", detectionRow(0.5f, 0.25f, 0.25f, 0.5f, 0.75f), true, {256, 128, 256, 256}},
        {"confidence below the minimum", detectionRow(0.49f, 0.25f, 0.25f, 0.5f, 0.75f), false, {}},
        {"x1 at the image width", detectionRow(0.9f, 1.0f, 0.25f, 1.25f, 0.75f), false, {}},
        {"y1 at the image height", detectionRow(0.9f, 0.25f, 1.0f, 0.5f, 1.25f), false, {}},
        {"overhang on the left counts as inside", detectionRow(0.9f, -20.0f / 1024, 0.25f, 100.0f / 1024, 0.75f), true,
         {-20, 128, 120, 256}},
        {"height 0.04 of the image, however wide", detectionRow(0.9f, 0.0f, 0.5f, 0.9f, 0.54f), false, {}},
        {"width below 0.05 of the image", detectionRow(0.9f, 0.5f, 0.25f, 0.54f, 0.75f), false, {}},
        {"75% inside on the right", detectionRow(0.9f, 0.625f, 0.25f, 1.125f, 0.75f), true, {640, 128, 512, 256}},
        {"60% inside on the right", detectionRow(0.9f, 0.625f, 0.25f, 1.25f, 0.75f), false, {}},
        {"75% inside at the bottom", detectionRow(0.9f, 0.25f, 0.625f, 0.5f, 1.125f), true, {256, 320, 256, 256}},
        {"inverted corners", detectionRow(0.9f, 0.5f, 0.75f, 0.25f, 0.25f), false, {}},
        {"corners that are no number", detectionRow(0.9f, NAN, 0.25f, 0.5f, 0.75f), false, {}},
        {"corners beyond any int", detectionRow(0.9f, 0.25f, 0.25f, 1e30f, 0.75f), false, {}},
    };
    FaceDetectorParams params;
    params.squareFaces = false;
    for (const Case& c : cases) {
        std::vector<cv::Rect> faces{{1, 2, 3, 4}};
        std::vector<float> confidences{7.0f};
        detectorOf({c.row}).detect(kWide, faces, &confidences, params);
        ASSERT_EQ(faces.size(), c.kept ? 1u : 0u) << c.name;
        ASSERT_EQ(confidences.size(), faces.size()) << c.name;
        if (c.kept) {
            EXPECT_EQ(faces[0], c.box) << c.name;
            EXPECT_EQ(confidences[0], c.row[2]) << c.name;
        }
    }
}

TEST(FaceDetector, MakesKeptBoxesSquareAboutTheirCentre) {
    // 100 x 140 and 101 x 140 boxes at (50, 20): x = 50 - 20 and 50 - 19.5 truncated.
    FaceDetector detector = detectorOf({detectionRow(0.9f, 50.0f / 1024, 20.0f / 512, 150.0f / 1024, 160.0f / 512),
                                        detectionRow(0.8f, 50.0f / 1024, 20.0f / 512, 151.0f / 1024, 160.0f / 512)});
    std::vector<cv::Rect> faces;
    std::vector<float> confidences;
    detector.detect(kWide, faces, &confidences);
    EXPECT_EQ(faces, (std::vector<cv::Rect>{{30, 20, 140, 140}, {30, 20, 140, 140}}));
    EXPECT_EQ(confidences, (std::vector<float>{0.9f, 0.8f}));
}

TEST(FaceDetector, BestFaceIsTheFirstOfTheMostConfident) {
    FaceDetector detector = detectorOf({detectionRow(0.9f, 0.0f, 0.0f, 0.25f, 0.5f),
                                        detectionRow(0.95f, 0.25f, 0.0f, 0.5f, 0.5f),
                                        detectionRow(0.95f, 0.5f, 0.0f, 0.75f, 0.5f)});
    cv::Rect face;
    float confidence = 0;
    ASSERT_TRUE(detector.detectBestFace(kWide, face, &confidence));
    EXPECT_EQ(face, cv::Rect(256, 0, 256, 256));
    EXPECT_EQ(confidence, 0.95f);

    // The reference lies over the third face.
    ASSERT_TRUE(detector.detectFaceNear(kWide, cv::Rect(520, 0, 256, 256), face, &confidence));
    EXPECT_EQ(face, cv::Rect(512, 0, 256, 256));
    EXPECT_EQ(confidence, 0.95f);
}

TEST(FaceDetector, NoFaceIsNoError) {
    FaceDetector detector = detectorOf({detectionRow(0.1f, 0.25f, 0.25f, 0.5f, 0.75f)});
    cv::Rect face(1, 2, 3, 4);
    float confidence = 0.7f;
    EXPECT_FALSE(detector.detectBestFace(kWide, face, &confidence));
    EXPECT_EQ(face, cv::Rect());
    EXPECT_EQ(confidence, 0.7f);
    face = cv::Rect(1, 2, 3, 4);
    EXPECT_FALSE(detector.detectFaceNear(kWide, cv::Rect(0, 0, 100, 100), face, &confidence));
    EXPECT_EQ(face, cv::Rect());
    EXPECT_EQ(confidence, 0.0f);
}

TEST(FaceDetector, RefusesOutputsOfAnotherShape) {
    FaceDetector flat(readNetBytes(constantNetBytes({"data"}, "detection_out", std::vector<float>(7, 0.5f), {1, 7})));
    FaceDetector sixValues(
        readNetBytes(constantNetBytes({"data"}, "detection_out", std::vector<float>(6, 0.5f), {1, 1, 1, 6})));
    std::vector<cv::Rect> faces;
    EXPECT_EQ(checkMessage([&] { flat.detect(kWide, faces); }), "Check failed: detectionMat.dims == 4 (2 vs. 4) ");
    EXPECT_EQ(checkMessage([&] { sixValues.detect(kWide, faces); }),
              "Check failed: detectionMat.size[3] == 7 (6 vs. 7) ");
    EXPECT_EQ(checkMessage([&] { sixValues.detect(cv::Mat(), faces); }), "Check failed: !image.empty() ");
}

TEST(FaceDetector, FindsTheCentredFaceThroughTheStore) {
    testing::FixtureStore store;
    store.write("face_analysis/facenet.bin", detectorBytes({detectionRow(0.2f, 0.0f, 0.0f, 1.0f, 1.0f),
                                                           detectionRow(0.97f, 0.375f, 0.25f, 0.625f, 0.75f)}));
    store.pack();
    FaceDetector detector;
    const cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    cv::Rect face;
    float confidence = 0;
    ASSERT_TRUE(detector.detectBestFace(photo, face, &confidence));
    // 160 x 240 at (240, 120), made square about its centre.
    EXPECT_EQ(face, cv::Rect(200, 120, 240, 240));
    EXPECT_FLOAT_EQ(confidence, 0.97f);
}

TEST(FaceDetector, ConstructorRefusesAMissingOrBrokenNetwork) {
    testing::FixtureStore store;
    store.write("face_analysis/facenet.bin", "not a network");
    store.write("other/facenet.bin", detectorBytes({detectionRow(0.9f, 0.0f, 0.0f, 1.0f, 1.0f)}));
    store.pack();
    EXPECT_EQ(checkMessage([] { FaceDetector detector; }), "Check failed: !net.empty() face_analysis/facenet.bin");

    testing::FixtureStore empty;
    empty.write("face_analysis/unrelated.txt", "x");
    empty.pack();
    EXPECT_THROW(FaceDetector(), CheckFailure);
}

}  // namespace
}  // namespace velkora
