#include "velkora/pipeline/head_mesh_landmarks.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "head_fixtures.h"
#include "velkora/dnn/net_builders.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/face_network_builders.h"
#include "velkora/faces/landmark_files.h"
#include "velkora/mesh/mesh_visibility.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/pipeline/head_mesh.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

// Detector stand-ins that answer alike whatever they see: one face box in the middle of
// the rendering, landmarks at the mean shape inside it.
class HeadMeshLandmarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        const LandmarkFiles files{constantLandmarkStage(std::vector<float>(136, 0.f), false),
                                  meanShapeText(getCanonicalLandmarks({64, 64})), stageConfigText(64),
                                  constantLandmarkStage(std::vector<float>(136, 0.f), true),
                                  meanShapeText(getCanonicalLandmarks({128, 128})), stageConfigText(128)};
        for (const auto& [name, bytes] : landmarkDetectorFiles(files)) store_.write(name, bytes);
        store_.pack();
    }
    testing::FixtureStore store_;
};

TEST_F(HeadMeshLandmarksTest, LandmarksLieOnTheFaceWhereTheCameraSawThem) {
    const CylinderPipelineParameters p;
    Mesh head;
    buildHeadMesh(cv::Mat(512, 512, CV_8UC3, cv::Scalar(110, 140, 190)), testing::headGeometry(p), head, nullptr,
                  nullptr, p, false, false, false, std::numeric_limits<size_t>::max(), true);
    FaceDetector faces(readNetBytes(detectorBytes({detectionRow(0.9f, 0.35f, 0.3f, 0.65f, 0.6f)})));
    LandmarkDetector marks;

    std::vector<cv::Point3f> points;
    placeHeadMeshLandmarks(head, faces, marks, points);
    ASSERT_EQ(points.size(), 68u);

    // Seen from 40 cm by a 300 x 400 camera with a 45-degree field of view; the rendering
    // covers the head's part of that view, and the stand-ins put the points alike on
    // whatever it shows.
    const double f = 399 / (2 * std::tan(22.5 * CV_PI / 180));
    const PinholeCamera camera(createCameraMatrix(f, f, 150, 200), cv::Mat(), PoseRT(), cv::Size(300, 400));
    cv::Rect view;
    computeVisibility(head, camera, PoseRT(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec3d(0, 0, 0.4))), view);
    const cv::Mat blank(view.size(), CV_8UC3, cv::Scalar::all(0));
    cv::Rect box;
    ASSERT_TRUE(faces.detectBestFace(blank, box));
    std::vector<cv::Point2f> seen;
    marks.detect(blank, box, seen, false, true, true, true);
    ASSERT_EQ(seen.size(), 68u);

    // Each lies on the surface, on the face side of the head, at its pixel of the view.
    ClosestPointFinder finder;
    finder.vertices = &head.vertices;
    finder.faces = &head.faces;
    finder.buildClosestPointFinder();
    for (size_t i = 0; i < 68; ++i) {
        const cv::Point3f& q = points[i];
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)) << "landmark " << i;
        EXPECT_LT(cv::norm(finder.findClosestPoint(q) - q), 1e-4) << "landmark " << i << " off the surface";
        EXPECT_LT(q.z, p.cylinderCenter.z) << "landmark " << i << " on the back of the head";
        const cv::Point2d pixel(f * q.x / (q.z + 0.4) + 150, f * q.y / (q.z + 0.4) + 200);
        const cv::Point2d expected(std::nearbyint(seen[i].x) + view.x, std::nearbyint(seen[i].y) + view.y);
        EXPECT_LT(cv::norm(pixel - expected), 0.5)
            << "landmark " << i << " at " << pixel << " seen " << seen[i];
    }
}

}  // namespace
}  // namespace velkora
