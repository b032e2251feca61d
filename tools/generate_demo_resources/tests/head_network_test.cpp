// The demo head network on the demo photo's aligned face: the face reaches the front
// of the head mesh's texture, and the face is found again on the head's rendering.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "demo_store_fixture.h"
#include "head_shape.h"
#include "network_resources.h"
#include "velkora/core/resource_names.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/pipeline/cylinder_pipeline_parameters.h"
#include "velkora/pipeline/head_mesh_landmarks.h"
#include "velkora/pipeline/testing/head_stages.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace names = resource_names::deep_learning;

using DemoResources_HeadNetwork = testing::DemoStoreTest;

// A face image as the pipeline aligns it (512 x 512 on the canonical template): a
// smooth pattern of every colour, and a flat grey border.
cv::Mat colourPattern() {
    cv::Mat image(512, 512, CV_8UC3, cv::Scalar::all(127));
    for (int y = 16; y < 496; ++y)
        for (int x = 16; x < 496; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x / 2), uchar(y / 2), uchar((x + y) / 4));
    return image;
}

TEST_F(DemoResources_HeadNetwork, CarriesTheFaceImageIntoTheBaldTexture) {
    const cv::Mat face = colourPattern();
    for (const char* file : {names::kHeadNet, names::kRotatedHeadNet}) {
    SCOPED_TRACE(file);
    cv::Mat texture, bald, full, mask, multipliers;
    ASSERT_EQ(runHeadNet(joinPath(names::kFolder, file), face, texture, bald, full, mask, multipliers), 0);
    cv::Mat difference;
    cv::absdiff(texture, face, difference);
    double worst = 0;
    cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
    EXPECT_LE(worst, 1.0) << "colour codes change on the way through";
    // A hair cap, whatever the face: the mask is 1 on the scalp (the hat's pole) and 0 on
    // the face (the middle of the face rows), the multipliers 1, and the hair stands
    // about 1.2 cm over the bald head where the mask is (the pipeline's third).
    EXPECT_GE(mask.at<float>(4, 256), 0.95f);
    EXPECT_EQ(mask.at<float>(230, 256), 0.0f);
    double lo, hi;
    cv::minMaxLoc(multipliers, &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
    cv::Mat mask256, lift = full - bald;
    cv::resize(mask, mask256, full.size(), 0, 0, cv::INTER_NEAREST);
    for (int y = 0; y < 256; y += 5)
        for (int x = 0; x < 256; x += 5) {
            const float m = mask256.at<float>(y, x), l = lift.at<float>(y, x) / 3;
            if (m == 0) {
                EXPECT_EQ(l, 0.0f) << y << ", " << x;
            }
            if (m >= 0.99f) {
                EXPECT_NEAR(l, 0.012f, 0.0005f) << y << ", " << x;
            }
        }
    }
}

// The geometry plane is the average head looked up cell by cell: the radii at the
// cells' centres, whatever the face image (the radii as the pipeline scales them). The
// turned head's nose is wider: it stands out as far one cell beside the middle.
TEST_F(DemoResources_HeadNetwork, PredictsTheAverageHeadWhateverTheFace) {
    const cv::Mat frontal = demo::baldHeadRadii(64, false), turned = demo::baldHeadRadii(64, true);
    for (const bool isTurned : {false, true}) {
        SCOPED_TRACE(isTurned ? "turned" : "frontal");
        const cv::Mat& radii = isTurned ? turned : frontal;
        const char* file = isTurned ? names::kRotatedHeadNet : names::kHeadNet;
        for (const cv::Mat& face : {colourPattern(), cv::Mat(512, 512, CV_8UC3, cv::Scalar::all(30))}) {
            cv::Mat texture, bald, full, mask, multipliers;
            ASSERT_EQ(runHeadNet(joinPath(names::kFolder, file), face, texture, bald, full, mask, multipliers), 0);
            ASSERT_EQ(bald.size(), cv::Size(256, 256));
            double worst = 0;
            for (int i = 0; i < 64; ++i)
                for (int j = 0; j < 64; ++j) {
                    // Away from the blur's reach into the neighbouring cells, and from the
                    // pole, which the head mesh smooths anyway.
                    const double predicted = bald.at<float>(4 * i + 2, 4 * j + 2) / 3.0;
                    if (i == 0) continue;
                    worst = std::max(worst, std::fabs(predicted - radii.at<double>(i, j)));
                }
            std::printf("[ head     ] largest radius off the average head at a cell's centre: %.2f mm\n", 1000 * worst);
            EXPECT_LT(worst, 0.001);
        }
    }
    // Where the nose stands out most on the frontal head, and the cells beside it.
    cv::Point tip;
    cv::minMaxLoc(frontal.colRange(31, 34).rowRange(16, 56), nullptr, nullptr, nullptr, &tip);
    tip += cv::Point(31, 16);
    const double frontalTip = frontal.at<double>(tip), turnedTip = turned.at<double>(tip);
    for (const int side : {-1, 1}) {
        const cv::Point beside = tip + cv::Point(side, 0);
        EXPECT_LT(frontal.at<double>(beside), frontalTip - 0.002) << "the frontal nose is a narrow ridge";
        EXPECT_NEAR(turned.at<double>(beside), turnedTip, 0.002) << "the turned nose is as high one cell aside";
    }
    cv::Mat lower = turned < frontal - 1e-9;
    EXPECT_EQ(cv::countNonZero(lower), 0) << "the turned head is the frontal one with a wider nose";
}

TEST_F(DemoResources_HeadNetwork, GivesTheDemoPhotoAHeadWithTheFaceInFront) {
#ifndef VELKORA_DEMO_PHOTO
    VK_REQUIRE_JUDGE(false, "the demo photo (python3-skimage)");
#else
    const cv::Mat photo = cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    // The head exactly as a run builds it.
    PipelineState state;
    const HeadPipelineParameters run;
    AvatarData avatar;
    ASSERT_EQ(testing::runHeadStages(photo, run, state, avatar), 0);
    const cv::Mat& faceImage = state.faceImage;
    const std::vector<cv::Point2f>& faceLandmarks = state.faceLandmarks;
    ASSERT_EQ(faceLandmarks.size(), 68u);
    const CylinderPipelineParameters& parameters = run.cylinderPipelineParameters;
    const Mesh& mesh = state.headMesh;
    const cv::Rect& textureRect = state.textureRect;

    const cv::Point3f centre = parameters.cylinderCenter;
    // The face is in front: its landmarks' places in the stored texture show the face
    // image, on vertices that face the camera (towards -z of the axis).
    const cv::Mat& stored = mesh.parametrization.texture;
    for (int i = 0; i < 68; ++i) {
        SCOPED_TRACE(i);
        const cv::Point2f p = faceLandmarks[i];
        const cv::Point at(textureRect.x + int(std::lround(p.x)), textureRect.y + int(std::lround(p.y)));
        ASSERT_TRUE(textureRect.contains(at));
        EXPECT_LE(cv::norm(cv::Vec3i(stored.at<cv::Vec3b>(at)) - cv::Vec3i(faceImage.at<cv::Vec3b>(
                                                                     cv::Point(int(std::lround(p.x)), int(std::lround(p.y)))))),
                  3.0);
        const cv::Point3f& v = mesh.vertices[size_t(std::lround(p.y * 0.5f)) * 256 + size_t(std::lround(p.x * 0.5f))];
        EXPECT_LT(v.z, centre.z - 0.03f) << "landmark " << i << " lies on the side or back";
    }

    // The cloth segmentation marks the photo's collar below the chin, and nothing of
    // the face.
    const auto cloth = mesh.additionalTextures.find("cloth_mask");
    ASSERT_NE(cloth, mesh.additionalTextures.end());
    const cv::Mat clothMask = cloth->second(textureRect);
    const int chin = int(std::lround(faceLandmarks[8].y));
    const cv::Rect collar(180, chin + 30, 150, std::min(80, 511 - chin - 30)), face(220, 200, 70, 80);
    const double collarShare = cv::countNonZero(clothMask(collar) >= 128) / double(collar.area());
    const int onFace = cv::countNonZero(clothMask(face) >= 128);
    std::printf("[ cloth    ] %.0f %% of the collar below the chin marked as clothing, %d texels of the face\n",
                100 * collarShare, onFace);
    EXPECT_GE(collarShare, 0.8);
    EXPECT_EQ(onFace, 0);

    // The run finds the face again on the head mesh's rendering, and the 68 points it
    // places on the mesh lie where the texture shows them.
    std::vector<cv::Point3f> onMesh;
    placeHeadMeshLandmarks(mesh, *state.faceDetector, *state.landmarkDetector, onMesh);
    ASSERT_EQ(onMesh.size(), 68u);
    const double iod = cv::norm(faceLandmarks[36] + faceLandmarks[39] - faceLandmarks[42] - faceLandmarks[45]) / 2;
    double error = 0;
    int found = 0;
    for (int i = 0; i < 68; ++i) {
        // The demo detectors place the jaw line by the inner features; a point that
        // falls beside the head's outline has no place on the mesh.
        if (i > 16) {
            ASSERT_TRUE(std::isfinite(onMesh[i].x)) << "landmark " << i << " is not on the mesh";
        }
        if (!std::isfinite(onMesh[i].x)) continue;
        ++found;
        // The grid vertex nearest the point, and its place in the predicted texture.
        size_t nearest = 0;
        for (size_t k = 1; k < 256 * 256; ++k)
            if (cv::norm(mesh.vertices[k] - onMesh[i]) < cv::norm(mesh.vertices[nearest] - onMesh[i])) nearest = k;
        const cv::Point2f texel(2.0f * float(nearest % 256) + 0.5f, 2.0f * float(nearest / 256) + 0.5f);
        error += cv::norm(texel - faceLandmarks[i]) / iod;
    }
    error /= found;
    std::printf("[ head     ] %d of 68 landmarks found on the head mesh, mean distance in the texture / "
                "inter-ocular distance: %.3f\n", found, error);
    EXPECT_GE(found, 51);
    EXPECT_LT(error, 0.15);
#endif
}

}  // namespace
}  // namespace velkora
