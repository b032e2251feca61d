// The demo avatar as a user gets it: the program on the demo photo and the build's store,
// judged on its exported texture, its head's proportions and a Blender rendering.

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "avatar_checks.h"
#include "demo_store_fixture.h"
#include "velkora/core/resource_names.h"
#include "velkora/core/testing/outside_judge.h"

namespace velkora {
namespace {

// One exported avatar and the run that wrote it.
struct Avatar : testing::ExportedAvatar {
    int status = -1;
    std::string log;
};

Avatar exportAvatar(const std::string& photo, const std::string& folder) {
    Avatar a;
    a.folder = folder;
    a.log = folder + ".log";
    if (doesDirectoryExist(folder)) removeDirectoryRecursive(folder, true);
    a.status = testing::runDemoProgram(photo, folder, a.log);
    if (a.status == 0) static_cast<testing::ExportedAvatar&>(a) = testing::readExportedAvatar(folder);
    return a;
}

using namespace testing;

class DemoResources_DemoAvatar : public testing::DemoStoreTest {
protected:
    static void SetUpTestSuite() {
#ifdef VELKORA_DEMO_PHOTO
        // Each test runs in a process of its own, maybe at the same time as the others.
        avatar_ = new Avatar(exportAvatar(VELKORA_DEMO_PHOTO, std::string(VELKORA_BINARY_DIR) + "/demo-avatar-test-" +
                                                                  std::to_string(getpid())));
#endif
    }
    static void TearDownTestSuite() {
        if (avatar_ && doesDirectoryExist(avatar_->folder)) removeDirectoryRecursive(avatar_->folder, true);
        if (avatar_) std::remove(avatar_->log.c_str());
        delete avatar_;
        avatar_ = nullptr;
    }
    void SetUp() override {
        testing::DemoStoreTest::SetUp();
#ifndef VELKORA_DEMO_PHOTO
        VK_REQUIRE_JUDGE(false, "the demo photo (python3-skimage)");
#endif
        ASSERT_TRUE(avatar_);
        ASSERT_EQ(avatar_->status, 0) << readBytes(avatar_->log);
        ASSERT_FALSE(avatar_->texture.empty());
    }
    static Avatar* avatar_;
};

Avatar* DemoResources_DemoAvatar::avatar_ = nullptr;

// The sides, top, back and neck of the head take the template's skin in the photo's
// skin tone: no hair, background or collar of the photo spreads over them.
TEST_F(DemoResources_DemoAvatar, TheHeadOutsideTheFaceIsSkin) {
    // The photo's background: the backdrop right of the head.
    const cv::Mat photo = cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR);
    const double background = cv::mean(labImage(photo(cv::Rect(305, 20, 50, 80))))[0];
    const SkinFigure skin = skinOutsideTheFace(*avatar_, background);
    ASSERT_GT(skin.texels, 100000u);
    std::printf("[ texture  ] head outside the face: %.1f %% within CIE76 12 of the skin colour, %zu texels as "
                "light as the photo's background (L* %.0f)\n", 100 * skin.share(), skin.light, background);
    EXPECT_GE(skin.share(), 0.95);
    EXPECT_EQ(skin.light, 0u);
}

// No collar of the photo on the neck: below the jaw the neck is the template's skin in
// the photo's skin tone.
TEST_F(DemoResources_DemoAvatar, TheNeckIsSkin) {
    const SkinFigure neck = skinOfTheNeck(*avatar_);
    ASSERT_GT(neck.texels, 1000u);
    std::printf("[ texture  ] neck: %.1f %% of %zu texels within CIE76 12 of the skin colour\n", 100 * neck.share(),
                neck.texels);
    EXPECT_GE(neck.share(), 0.95);
}

// The photo brings the face's own shading; the template's occlusion only deepens it.
TEST_F(DemoResources_DemoAvatar, TheOcclusionOnTheFaceIsLight) {
    const cv::Mat ao = templateImage(resource_names::templates::kAmbientOcclusion),
                  blending = templateImage(resource_names::templates::kSkinBlendingMask);
    ASSERT_FALSE(ao.empty());
    cv::Mat grey;
    cv::cvtColor(ao, grey, cv::COLOR_BGR2GRAY);
    // The face is where the photo shows; JPEG leaves faint values around it.
    double lowest = 255;
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            if (blending.at<uchar>(y, x) > 16) lowest = std::min(lowest, double(grey.at<uchar>(y, x)));
    std::printf("[ texture  ] lowest ambient occlusion on the face: %.3f\n", lowest / 255);
    EXPECT_GE(lowest / 255, 0.85 - 2.0 / 255);  // JPEG's rounding
}

// A human head: its width at the ears, the height of the crown above the eyes and a
// nose that stands out of the face.
TEST_F(DemoResources_DemoAvatar, TheHeadHasAHumansProportions) {
    ASSERT_EQ(avatar_->info["facial_landmarks_68"].size(), 204u);
    const HeadProportions h = headProportions(*avatar_);
    std::printf("[ head     ] width at the ears %.1f cm, eye line to crown %.1f cm, nose tip %.1f cm before the "
                "inner eye corners\n", 100 * h.width, 100 * h.crown, 100 * h.nose);
    EXPECT_GE(h.width, 0.14f);
    EXPECT_LE(h.width, 0.165f);
    EXPECT_GE(h.crown, 0.10f);
    EXPECT_LE(h.crown, 0.13f);
    EXPECT_GE(h.nose, 0.015f);
}

// The hair of the demo photo, by the outline a person would draw around it.
const std::vector<cv::Point> kDemoHair = {{168, 45},  {186, 30},  {210, 20},  {240, 18},  {265, 24}, {284, 37},
                                          {294, 55},  {298, 80},  {296, 100}, {288, 108}, {282, 88}, {270, 80},
                                          {240, 74},  {205, 78},  {188, 90},  {178, 112}, {165, 104}, {160, 75}};

// The avatar wears a haircut built from the photo's hair, in its colour.
TEST_F(DemoResources_DemoAvatar, WearsAHaircutInThePhotosHairColour) {
    cv::Vec3b haircut;
    ASSERT_TRUE(haircutColour(avatar_->folder, haircut)) << "no generated haircut";
    const cv::Mat photo = cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR);
    cv::Mat hair(photo.size(), CV_8UC1, cv::Scalar(0));
    cv::fillPoly(hair, std::vector<std::vector<cv::Point>>{kDemoHair}, cv::Scalar(255));
    const cv::Vec3b reference = medianColour(photo, hair);
    const double difference = cv::norm(lab(haircut) - lab(reference));
    std::printf("[ hair     ] haircut colour (B, G, R) %s, the photo's hair %s: CIE76 %.1f\n",
                cv::format("%d %d %d", haircut[0], haircut[1], haircut[2]).c_str(),
                cv::format("%d %d %d", reference[0], reference[1], reference[2]).c_str(), difference);
    EXPECT_LE(difference, 15.0);
}

// The same photo with its hair painted over in the forehead's colour: no hair is found
// and the avatar is bald.
TEST_F(DemoResources_DemoAvatar, APhotoWithoutHairGivesABaldAvatar) {
    cv::Mat photo = cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR);
    const cv::Mat forehead(photo.size(), CV_8UC1, cv::Scalar(0));
    cv::rectangle(forehead, cv::Rect(212, 88, 26, 8), cv::Scalar(255), cv::FILLED);
    const cv::Vec3b skin = medianColour(photo, forehead);
    cv::fillPoly(photo, std::vector<std::vector<cv::Point>>{kDemoHair}, cv::Scalar(skin[0], skin[1], skin[2]));
    const std::string bald = avatar_->folder + "-bald";
    ASSERT_TRUE(cv::imwrite(bald + ".png", photo));
    const Avatar a = exportAvatar(bald + ".png", bald);
    std::remove((bald + ".png").c_str());
    ASSERT_EQ(a.status, 0) << readBytes(a.log);
    cv::Vec3b haircut;
    const bool hair = haircutColour(bald, haircut);
    std::printf("[ hair     ] the photo with its hair painted over: %s\n", hair ? "a haircut" : "bald");
    EXPECT_FALSE(hair);
    EXPECT_EQ(readBytes(bald + "/avatar/model.gltf").find("haircut_generated"), std::string::npos);
    removeDirectoryRecursive(bald, true);
    std::remove(a.log.c_str());
}

// scripts/render.sh renders the avatar from the front and the side.
TEST_F(DemoResources_DemoAvatar, RendersFrontAndSide) {
    if (!testing::haveCommand("blender")) GTEST_SKIP() << "blender not installed";
    const std::string out = avatar_->folder + "/render";
    ASSERT_EQ(testing::runLogged("bash " + testing::shellQuoted(std::string(VELKORA_SOURCE_DIR) + "/scripts/render.sh") + " " +
                            testing::shellQuoted(avatar_->folder + "/avatar/model.gltf") + " " + testing::shellQuoted(out) + " 200",
                        out + ".log"),
              0)
        << readBytes(out + ".log");
    for (const char* view : {"front.png", "side.png"}) {
        const cv::Mat image = cv::imread(out + "/" + view, cv::IMREAD_COLOR);
        ASSERT_EQ(image.size(), cv::Size(200, 200)) << view;
        cv::Scalar mean, deviation;
        cv::meanStdDev(image, mean, deviation);
        EXPECT_GT(deviation[0] + deviation[1] + deviation[2], 20.0) << view << " shows nothing";
    }
}

}  // namespace
}  // namespace velkora
