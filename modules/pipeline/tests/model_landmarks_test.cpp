// The facial landmarks that model.json reports: the fitted template takes the landmarks
// found on the head mesh, and each one, carried into the aligned face by the head mesh's
// texture coordinates, must lie on the photo's landmark of the same number.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "body_stage_fixtures.h"
#include "stage_test_support.h"
#include "velkora/mesh/uv_lookup.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/morph/similarity_alignment.h"
#include "velkora/pipeline/avatar_finishing.h"
#include "velkora/pipeline/body_template_stages.h"
#include "velkora/pipeline/template_texturing.h"
#include "velkora/pipeline/testing/head_stages.h"

namespace velkora {
namespace {

// The texel of the mesh's texture at its surface point nearest p.
cv::Point2d texelUnder(const Mesh& mesh, const ClosestPointFinder& finder, const cv::Point3f& p) {
    size_t face = 0;
    const cv::Point3f q = finder.findClosestPoint(p, &face);
    return getPointUv(mesh, face, q);
}

// The demo run up to model.json, keeping the head mesh the template was fitted to.
struct DemoAvatar {
    AvatarData avatar;
    Mesh headMesh;
    cv::Rect textureRect;  // the predicted texture, the aligned face, inside headMesh's
    std::vector<cv::Point2f> faceLandmarks;
    // The template as fitted onto the head, in the head's frame; the finished body has
    // its shape in the body template's frame.
    std::vector<cv::Point3f> fittedVertices;
    std::vector<cv::Point3f> headMeshLandmarks;  // in the head's frame, NaN where not found
};

[[maybe_unused]] int runDemoAvatar(const cv::Mat& photo, DemoAvatar& out) {
    const HeadPipelineParameters parameters = testing::requestOf(R"({"model_info": ["facial_landmarks_68"]})");
    const ProgressCallback ignore = [](float) {};
    PipelineState state;
    if (const int code = testing::runHeadStages(photo, parameters, state, out.avatar); code != 0) return code;
    prepareBodyTemplate(state, parameters, out.avatar, ignore);
    fitBodyTemplate(state, parameters, ignore);
    out.headMeshLandmarks = state.headMeshLandmarks;
    out.headMesh = state.headMesh;
    out.textureRect = state.textureRect;
    out.faceLandmarks = state.faceLandmarks;
    out.fittedVertices = state.alignedTemplateMesh.vertices;
    textureTemplate(state, parameters, ignore);
    finishAvatar(state, parameters, out.avatar, ignore);
    return 0;
}

// The demo photo's run, once for each test.
class Pipeline_ModelLandmarks : public testing::DemoStoreTest {
protected:
    void SetUp() override {
        testing::DemoStoreTest::SetUp();
#ifndef VELKORA_DEMO_PHOTO
        VK_REQUIRE_JUDGE(false, "the demo photo (python3-skimage)");
#else
        const cv::Mat photo = cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty());
        ASSERT_EQ(runDemoAvatar(photo, run), 0);
#endif
    }

    DemoAvatar run;
};

TEST_F(Pipeline_ModelLandmarks, TheFittedTemplateTakesTheHeadMeshsLandmarks) {
    const std::vector<cv::Point3f>& h = run.headMeshLandmarks;
    ASSERT_EQ(h.size(), 68u);
    const double iod = cv::norm(h[36] + h[39] - h[42] - h[45]) / 2;
    ASSERT_GT(iod, 0) << "the head mesh's eye corners are missing";
    std::vector<cv::Point3f> fitted;
    computeTemplateLandmarks(run.fittedVertices, run.avatar.bodyModel.faces, fitted);
    // Every landmark that the head mesh has.
    size_t judged = 0;
    double worst = 0;
    for (size_t i = 0; i < 68; ++i) {
        if (std::isnan(h[i].x)) continue;
        const double error = cv::norm(fitted[i] - h[i]) / iod;
        worst = std::max(worst, error);
        ++judged;
        // The fit is a smooth deformation: the nostrils' points come within 0.07; before
        // the table had the inner face's rows they lay up to 0.9 off.
        EXPECT_LT(error, 0.07) << "landmark " << i;
    }
    std::printf("[ landmarks] fitted template to the head mesh's %zu landmarks: worst %.3f inter-ocular distances\n",
                judged, worst);
    // The head's front keeps the photo's proportions, so the face search finds the whole
    // face on it, jaw line included.
    EXPECT_EQ(judged, 68u) << "landmarks missing on the head mesh";
}

TEST_F(Pipeline_ModelLandmarks, LieOnThePhotosLandmarksThroughTheHeadTexture) {
    const Json::Value& flat = run.avatar.modelInfo["facial_landmarks_68"];
    ASSERT_EQ(flat.size(), 204u);
    const std::vector<cv::Point2f>& l = run.faceLandmarks;
    ASSERT_EQ(l.size(), 68u);
    const double iod = cv::norm(l[36] + l[39] - l[42] - l[45]) / 2;

    // Back into the head's frame by the similarity that took the fitted body out of it.
    std::vector<cv::Point3f> points;
    for (Json::ArrayIndex i = 0; i < 68; ++i)
        points.emplace_back(flat[3 * i].asFloat(), flat[3 * i + 1].asFloat(), flat[3 * i + 2].asFloat());
    double scale = 1;
    PoseRT toHead;
    estimateScaleAndPose(run.avatar.bodyModel.vertices, run.fittedVertices, scale, toHead);
    scaleAndTransformVertices(points, float(scale), toHead);

    ClosestPointFinder finder;
    finder.vertices = &run.headMesh.vertices;
    finder.faces = &run.headMesh.faces;
    finder.buildClosestPointFinder();
    const cv::Point2d offset(run.textureRect.x, run.textureRect.y);
    std::string errors;
    double worst = 0;
    for (size_t i = 0; i < 68; ++i) {
        // The demo head network lays the aligned face into its texture unchanged.
        const cv::Point2d inFace = texelUnder(run.headMesh, finder, points[i]) - offset;
        const double error = cv::norm(inFace - cv::Point2d(l[i])) / iod;
        worst = std::max(worst, error);
        char text[16];
        std::snprintf(text, sizeof text, " %.3f", error);
        errors += text;
        // Before the head's front kept the photo's proportions, the jaw line's ends lay
        // half an inter-ocular distance off.
        EXPECT_LT(error, 0.05) << "landmark " << i;
    }
    std::printf("[ landmarks] model.json to the photo, inter-ocular distances:%s; worst %.3f\n", errors.c_str(),
                worst);
}

}  // namespace
}  // namespace velkora
