#include "velkora/morph/mesh_landmarks.h"

#include <gtest/gtest.h>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"
#include "velkora/dnn/net_builders.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/face_network_builders.h"
#include "velkora/faces/landmark_files.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

// The pipeline's view: identity rotation, 40 cm in front, 300 x 400 pixels, 45-degree
// vertical field of view.
PinholeCamera pipelineCamera() {
    const double f = 200.0 / std::tan(22.5 * CV_PI / 180.0);
    PinholeCamera c;
    c.cameraMatrix = (cv::Mat_<double>(3, 3) << f, 0, 150, 0, f, 200, 0, 0, 1);
    c.distCoeffs = cv::Mat::zeros(5, 1, CV_64F);
    c.imageSize = cv::Size(300, 400);
    return c;
}

// A grey square in z = 0 from x0 to x0 + side (and -side/2 .. side/2 in y), with UVs.
Mesh plane(float x0, float side) {
    Mesh m = testing::planeGrid(20, 20, side / 20);
    for (auto& p : m.vertices) p += cv::Point3f(x0, -side / 2, 0);
    m.parametrization.texture = cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(128));
    for (const auto& f : m.faces) {
        std::vector<cv::Point2d> uv;
        for (size_t v : f) uv.emplace_back((m.vertices[v].x - x0) / side * 63, (m.vertices[v].y + side / 2) / side * 63);
        m.parametrization.uvMapping.push_back(uv);
    }
    return m;
}

// Detector stand-ins: one centred face, landmarks at the mean shape (zero offsets).
class MeshLandmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        const cv::Mat mean0 = getCanonicalLandmarks({64, 64}), mean1 = getCanonicalLandmarks({128, 128});
        const LandmarkFiles files{constantLandmarkStage(std::vector<float>(136, 0.f), false), meanShapeText(mean0),
                                  stageConfigText(64), constantLandmarkStage(std::vector<float>(136, 0.f), true),
                                  meanShapeText(mean1), stageConfigText(128)};
        for (const auto& [name, bytes] : landmarkDetectorFiles(files)) store_.write(name, bytes);
        store_.pack();
    }
    testing::FixtureStore store_;
};

TEST_F(MeshLandmarksTest, LandmarksAreLiftedOntoTheSurface) {
    const PoseRT pose(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec3d(0, 0, 0.4)));
    FaceDetector faces(readNetBytes(detectorBytes({detectionRow(0.9f, 0.2f, 0.2f, 0.8f, 0.8f)})));
    LandmarkDetector marks;

    const Mesh full = plane(-0.3f, 0.6f);
    std::vector<cv::Point3f> landmarks;
    detectMeshLandmarks(full, pose, pipelineCamera(), faces, marks, &landmarks, true);
    ASSERT_EQ(landmarks.size(), 68u);
    for (const auto& p : landmarks) {
        EXPECT_NEAR(p.z, 0.f, 1e-4);
        EXPECT_LT(std::abs(p.x), 0.3f);
    }

    // A gap down the middle of the rendering: landmarks on the background there have no
    // depth, and stay missing after snapping.
    Mesh split = plane(-0.3f, 0.28f);
    const Mesh right = plane(0.02f, 0.28f);
    const size_t offset = split.vertices.size();
    split.vertices.insert(split.vertices.end(), right.vertices.begin(), right.vertices.end());
    for (auto f : right.faces) {
        for (auto& v : f) v += offset;
        split.faces.push_back(f);
    }
    split.parametrization.uvMapping.insert(split.parametrization.uvMapping.end(), right.parametrization.uvMapping.begin(),
                                           right.parametrization.uvMapping.end());
    detectMeshLandmarks(split, pose, pipelineCamera(), faces, marks, &landmarks, true);
    int missing = 0;
    for (const auto& p : landmarks) {
        if (std::isnan(p.x)) {
            ++missing;
            continue;
        }
        EXPECT_NEAR(p.z, 0.f, 1e-4);
    }
    EXPECT_GT(missing, 0);
    EXPECT_LT(missing, 68);

    // Without an output only the rendering is made.
    detectMeshLandmarks(full, pose, pipelineCamera(), faces, marks, nullptr, true);
}

}  // namespace
}  // namespace velkora
