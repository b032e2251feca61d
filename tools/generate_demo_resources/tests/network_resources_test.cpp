// The networks, models and landmark files of the demo store, each read from the
// store the build wrote, through the encrypted policy, by the component that reads
// it in a run, and run once.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "velkora/core/resource_names.h"
#include "velkora/demo_resources/demo_photo.h"
#include "velkora/demo_resources/demo_resources.h"
#include "velkora/demo_resources/demo_store.h"
#include "demo_store_fixture.h"
#include "network_resources.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/face_classifiers.h"
#include "velkora/faces/face_detector.h"
#include "velkora/faces/face_search.h"
#include "velkora/faces/hair_segmentation.h"
#include "velkora/faces/landmark_detector.h"
#include "velkora/io/text_tables.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/testing/memory_store.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {
namespace {

namespace rn = resource_names;

using DemoResources_Networks = testing::DemoStoreTest;

std::string deepLearning(const char* file) { return joinPath(rn::deep_learning::kFolder, file); }

std::vector<cv::Point2f> pointsOf(const cv::Mat& landmarks) {
    return std::vector<cv::Point2f>(landmarks.ptr<cv::Point2f>(), landmarks.ptr<cv::Point2f>() + 68);
}

cv::Vec3b pixelAt(const cv::Mat& image, int y, int x) { return image.at<cv::Vec3b>(y, x); }

TEST_F(DemoResources_Networks, FaceSearchFindsTheDemoFace) {
    FaceDetector faces;
    LandmarkDetector landmarks;
    for (const cv::Size size : {cv::Size(960, 960), cv::Size(960, 1280), cv::Size(1280, 960)}) {
        SCOPED_TRACE(size);
        const cv::Mat photo = demoFacePhoto(size.width, size.height);
        cv::Mat found;
        detectFaceAllOrientations(photo, faces, landmarks, found, nullptr, nullptr, 1.0f);
        ASSERT_FALSE(found.empty()) << "face is not found";
        // The points' bounding box lands on dlib's points of the face, within 5 % of its
        // size at the corner and 10 % in size: the trained network and dlib mark the jaw
        // and brows a little differently.
        const cv::Rect2f face = demoFaceRect(photo.cols, photo.rows);
        const cv::Rect box = cv::boundingRect(found);
        EXPECT_NEAR(box.x, face.x, 0.05 * face.width);
        EXPECT_NEAR(box.y, face.y, 0.05 * face.height);
        EXPECT_NEAR(box.width, face.width, 0.1 * face.width);
        EXPECT_NEAR(box.height, face.height, 0.1 * face.height);
    }
}

TEST_F(DemoResources_Networks, ClassifiersAndHairSegmentationReadTheirFramesAndRun) {
    const cv::Mat photo = demoFacePhoto(960, 960);
    FaceDetector faces;
    LandmarkDetector landmarks;
    cv::Mat found;
    detectFaceAllOrientations(photo, faces, landmarks, found, nullptr, nullptr, 1.0f);
    ASSERT_FALSE(found.empty());
    const std::vector<cv::Point2f> points = pointsOf(found);

    Json::Value info;
    int gender = 0;
    classifyGender(photo, points, &info, &gender);
    EXPECT_EQ(info["gender"].asString(), "female");
    EXPECT_EQ(gender, 2);
    classifyRace(photo, points, info);
    EXPECT_EQ(info["race"].asString(), "white");
    classifyAge(photo, points, info);
    EXPECT_EQ(info["age"].asString(), "not_child");

    // Hair over the scalp, nowhere else: the face and the background beside the head
    // are no hair, and the hair has a colour.
    const HairSegmenter hair;
    cv::Mat crop, mask;
    hair.segment(photo, points, crop, mask, nullptr, false);
    ASSERT_EQ(mask.size(), cv::Size(HairSegmenter::resolution, HairSegmenter::resolution));
    const cv::Rect scalp(96, 36, 66, 22);  // whole pairs of columns and rows
    cv::Mat outside = mask.clone();
    outside(scalp).setTo(0);
    EXPECT_GT(cv::countNonZero(mask(scalp) > 250), scalp.area() / 2);
    EXPECT_EQ(cv::countNonZero(outside), 0);
    EXPECT_GE(estimateHairColor(crop, mask, true)[0], 0);
}

// What the hair segmentation takes for hair over the scalp of an aligned crop whose
// face is skin: its colour against the cheeks', its texture and its lightness.
TEST_F(DemoResources_Networks, HairSegmentationTellsHairFromSkinAndBackdrop) {
    // Shade and the checks differ from the skin by less than the strong contrast.
    const cv::Vec3b skin(140, 170, 220), shade(110, 140, 190), lighter(120, 150, 200), darker(105, 135, 185),
        white(250, 250, 250), hair(30, 40, 50);
    enum Fill { kFlat, kChecks, kBackdropBeside };
    const struct {
        const char* what;
        Fill fill;
        cv::Vec3b a, b;  // the two colours of the checks, or the backdrop and the hair beside it
        bool found;
        cv::Vec3b colour;
    } cases[] = {
        {"dark hair", kFlat, hair, hair, true, hair},
        {"skin in shade, flat", kFlat, shade, shade, false, {}},
        {"hair of the skin's tone, textured", kChecks, lighter, darker, true, darker},
        {"a light backdrop", kFlat, white, white, false, {}},
        {"a light backdrop beside dark hair", kBackdropBeside, white, hair, true, hair},
    };
    const HairSegmenter segmenter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scalp's colours over the whole top, so that no edge of them crosses it.
        cv::Mat crop(256, 256, CV_8UC3, cv::Scalar(skin));
        for (int y = 0; y < 62; ++y)
            for (int x = 0; x < 256; ++x) {
                const bool second = c.fill == kChecks ? (x + y) % 2 == 1 : c.fill == kBackdropBeside && x >= 128;
                crop.at<cv::Vec3b>(y, x) = second ? c.b : c.a;
            }
        cv::Mat mask;
        segmenter.segmentRoi(crop, mask, false);
        const cv::Scalar colour = estimateHairColor(crop, mask, false);
        EXPECT_EQ(colour[0] >= 0, c.found) << cv::countNonZero(mask > 250) << " hair pixels";
        if (!c.found || colour[0] < 0) continue;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(colour[k], c.colour[k]) << k;
    }
}

TEST_F(DemoResources_Networks, EngineGraphsReadTheirWeightsAndGiveTheStandInOutputs) {
    const cv::Mat face = demoFacePhoto(512, 512), small = demoFacePhoto(256, 256);
    const cv::Vec3b skin(140, 170, 220);
    struct Removal {
        const char* file;
        std::function<void(const std::string&, const cv::Mat&, cv::Mat&)> run;
    } removals[] = {{rn::deep_learning::kSmileRemovalNet, runSmileRemovalNet},
                    {rn::deep_learning::kGlassesRemovalNet, runRemovalNet},
                    {rn::deep_learning::kStubbleRemovalNet, runRemovalNet}};
    for (const Removal& r : removals) {
        cv::Mat out;
        r.run(deepLearning(r.file), face, out);
        ASSERT_EQ(out.size(), cv::Size(512, 512)) << r.file;
        EXPECT_EQ(pixelAt(out, 256, 256), skin) << r.file;
    }
    EXPECT_LT(runClassifierNet(deepLearning(rn::deep_learning::kGlassesDetectionNet), small), 0.f);
    EXPECT_LT(runClassifierNet(deepLearning(rn::deep_learning::kStubbleDetectionNet), small), 0.f);
    EXPECT_GT(runGlassesCheckNet(deepLearning(rn::deep_learning::kGlassesCheckNet), face, face), 0.f);

    std::vector<float> first, second;
    runBodyShapeNet(first, second, deepLearning(rn::deep_learning::kBodyShapeNet), face, -1.f, 0.f, 0.f);
    EXPECT_EQ(first, std::vector<float>(10, 0.f));
    EXPECT_EQ(second, std::vector<float>(10, 0.f));

    // Clothing only below the chin, and only where the colour is not the cheeks'.
    cv::Mat cloth;
    runClothSegmentationNet(deepLearning(rn::deep_learning::kClothSegmentationNet), small, cloth);
    ASSERT_EQ(cloth.size(), small.size());
    EXPECT_EQ(cv::countNonZero(cloth(cv::Rect(0, 0, 256, 168))), 0);
    runClothSegmentationNet(deepLearning(rn::deep_learning::kClothSegmentationNet),
                            cv::Mat(256, 256, CV_8UC3, cv::Scalar(skin)), cloth);
    EXPECT_EQ(cv::countNonZero(cloth), 0);
    for (const char* file : {rn::relighting::kRgbNet, rn::relighting::kMixNet}) {
        cv::Mat relit;
        runRelightingNet(joinPath(rn::relighting::kFolder, file), small, relit);
        ASSERT_EQ(relit.size(), small.size()) << file;
        EXPECT_EQ(pixelAt(relit, 10, 10), cv::Vec3b(128, 128, 128)) << file;
    }
}

// The full-size weight files of the engine's graphs pass their graphs' plan checks.
TEST(DemoResources_FullSize, EngineNetworksRunTheirGraphs) {
    FastOpsScope scope;
    testing::MemoryStore store;
    ResourceSet resources;
    addNetworkResources(resources, DemoOptions{true});
    for (auto& [name, bytes] : resources) store.put(name, std::move(bytes));
    const cv::Mat face = demoFacePhoto(512, 512), small = demoFacePhoto(256, 256);
    cv::Mat a, b, c, d, e;
    std::vector<float> first, second;
    namespace dl = rn::deep_learning;
    const struct {
        const char* file;
        std::function<void(const std::string&)> run;
    } cases[] = {
        {dl::kHeadNet, [&](const std::string& n) { EXPECT_EQ(runHeadNet(n, face, a, b, c, d, e), 0); }},
        {dl::kSmileRemovalNet, [&](const std::string& n) { runSmileRemovalNet(n, face, a); }},
        {dl::kGlassesRemovalNet, [&](const std::string& n) { runRemovalNet(n, face, a); }},
        {dl::kClothSegmentationNet, [&](const std::string& n) { runClothSegmentationNet(n, small, a); }},
        {dl::kBodyShapeNet, [&](const std::string& n) { runBodyShapeNet(first, second, n, face, 1.f, 0.f, 0.f); }},
        {dl::kGlassesDetectionNet, [&](const std::string& n) { runClassifierNet(n, small); }},
        {dl::kGlassesCheckNet, [&](const std::string& n) { runGlassesCheckNet(n, face, face); }},
    };
    for (const auto& c : cases) EXPECT_NO_THROW(c.run(deepLearning(c.file))) << c.file;
    EXPECT_NO_THROW(runRelightingNet(joinPath(rn::relighting::kFolder, rn::relighting::kRgbNet), small, a));
}

}  // namespace
}  // namespace velkora::demo
