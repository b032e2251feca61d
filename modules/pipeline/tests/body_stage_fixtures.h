#pragma once
// Fixtures of the body-stage tests: the demo store seen through an altered, recording
// store, and the run's state up to the head mesh, built once by the run's own stages
// from the demo face photo.

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "stage_test_support.h"
#include "velkora/core/resource_names.h"
#include "velkora/demo_resources/demo_photo.h"
#include "velkora/pipeline/pipeline_state.h"
#include "velkora/pipeline/testing/head_stages.h"

namespace velkora::testing {

// The request of a computation-parameters file's text.
inline HeadPipelineParameters requestOf(const std::string& json) {
    HeadPipelineParameters parameters;
    std::istringstream in(json);
    EXPECT_TRUE(parseHeadPipelineParameters(parameters, in)) << json;
    return parameters;
}

// The point of a grid head mesh (one vertex per geometry pixel, row by row) under a
// texel of its texture, bilinear between the four vertices around it.
inline cv::Point3f gridMeshPoint(const Mesh& mesh, const cv::Size& geometrySize, const cv::Size& textureSize,
                                 const cv::Point2f& texel) {
    const float x = texel.x * float(geometrySize.width) / float(textureSize.width);
    const float y = texel.y * float(geometrySize.height) / float(textureSize.height);
    const int x0 = std::clamp(int(std::floor(x)), 0, geometrySize.width - 2);
    const int y0 = std::clamp(int(std::floor(y)), 0, geometrySize.height - 2);
    const float fx = x - float(x0), fy = y - float(y0);
    auto at = [&](int c, int r) { return mesh.vertices[size_t(r) * size_t(geometrySize.width) + size_t(c)]; };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// What the stages before the body stages leave for the demo face photo.
struct HeadRoad {
    cv::Mat photo;
    std::vector<cv::Point2f> detectedLandmarks2d;
    cv::Mat faceImage;
    std::vector<cv::Point2f> faceLandmarks;
    cv::Mat headTexture;
    Mesh headMesh;
    // The photo's landmarks where the head texture puts them on headMesh.
    std::vector<cv::Point3f> textureLandmarks;
};

inline HeadRoad buildHeadRoad() {
    PipelineState state;
    const HeadPipelineParameters parameters;
    AvatarData avatar;
    EXPECT_EQ(runHeadStages(demo::demoFacePhoto(960, 1280), parameters, state, avatar), 0)
        << "the demo face is not found";

    HeadRoad road;
    road.photo = state.photo;
    road.detectedLandmarks2d = state.detectedLandmarks2d;
    road.faceImage = state.faceImage;
    road.faceLandmarks = state.faceLandmarks;
    road.headTexture = state.headTexture.clone();
    road.headMesh = state.headMesh;
    const cv::Size geometrySize = parameters.cylinderPipelineParameters.cylinderWithHatGeometryImageSize;
    for (const cv::Point2f& p : state.faceLandmarks)
        road.textureLandmarks.push_back(gridMeshPoint(road.headMesh, geometrySize, road.headTexture.size(), p));
    return road;
}

class BodyStageTest : public DemoStoreTest {
protected:
    static void SetUpTestSuite() {
        const std::string folder = joinPath(VELKORA_BINARY_DIR, demo::kDemoStoreFolder);
        if (!doesDirectoryExist(folder)) return;
        ResourceManagerFilesystem store(folder, demo::demoStorePolicy());
        ResourceManager::setInstance(&store);
        FastOpsScope scope;
        road_ = std::make_unique<HeadRoad>(buildHeadRoad());
        ResourceManager::setInstance(nullptr);
    }
    static void TearDownTestSuite() { road_.reset(); }

    void SetUp() override {
        DemoStoreTest::SetUp();
        ASSERT_TRUE(road_);
        store_ = std::make_unique<AlteredStore>(manager_.get());
    }
    void TearDown() override {
        store_.reset();
        DemoStoreTest::TearDown();
    }

    // The run's state when the body stages start, for the subtype ("female", "male",
    // "mobile"); headMeshLandmarks holds the texture's landmarks.
    void fill(PipelineState& state, const std::string& subtype) const {
        state.photo = road_->photo;
        state.detectedLandmarks2d = road_->detectedLandmarks2d;
        state.faceImage = road_->faceImage;
        state.faceLandmarks = road_->faceLandmarks;
        state.headTexture = road_->headTexture;
        state.headMesh = road_->headMesh;
        state.headMeshLandmarks = road_->textureLandmarks;
        state.templateDir = joinPath(resource_names::templates::kFolder, subtype);
        state.transformParameters = makeTransformModelParameters(
            subtype == "female" ? HeadPipelineSubtype::female
                                : subtype == "male" ? HeadPipelineSubtype::male : HeadPipelineSubtype::mobile);
        state.faceDetector = std::make_unique<FaceDetector>();
        state.landmarkDetector = std::make_unique<LandmarkDetector>();
    }

    static std::unique_ptr<HeadRoad> road_;
    std::unique_ptr<AlteredStore> store_;
};

inline std::unique_ptr<HeadRoad> BodyStageTest::road_;

}  // namespace velkora::testing
