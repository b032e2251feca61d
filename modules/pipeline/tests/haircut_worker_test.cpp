#include "velkora/pipeline/haircut_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "head_fixtures.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/mesh/border_loops.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::LogCapture;

// A flat grid of cells x cells squares, two triangles each, vertex (i, j) at (i, j, 0).
// Face corners map to texel (4 i, 4 j), plus `rightShift` in u for cells from column
// `seamColumn` on, so that the vertices of that column carry two texture coordinates.
Mesh gridMesh(int cells, int seamColumn = 1 << 20, double rightShift = 0) {
    Mesh mesh;
    const int n = cells + 1;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) mesh.vertices.emplace_back(float(i), float(j), 0.f);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const size_t a = size_t(j * n + i), b = a + 1, c = a + size_t(n), d = c + 1;
            const double shift = i >= seamColumn ? rightShift : 0;
            auto uv = [&](int x, int y) { return cv::Point2d(4.0 * x + shift, 4.0 * y); };
            mesh.faces.push_back({a, b, d});
            mesh.parametrization.uvMapping.push_back({uv(i, j), uv(i + 1, j), uv(i + 1, j + 1)});
            mesh.faces.push_back({a, d, c});
            mesh.parametrization.uvMapping.push_back({uv(i, j), uv(i + 1, j + 1), uv(i, j + 1)});
        }
    return mesh;
}

// Gives the cell (i, j) of gridMesh one texel of alpha 1 inside it.
void hairCell(cv::Mat& texture, int i, int j) { texture.at<cv::Vec4b>(4 * j + 2, 4 * i + 2)[3] = 1; }

TEST(Pipeline_RemoveTransparentFaces, KeepsTheLargestHairRegionWithItsHolesClosed) {
    Mesh mesh = gridMesh(16);
    cv::Mat& texture = mesh.parametrization.texture;
    texture = cv::Mat(65, 65, CV_8UC4, cv::Scalar(90, 90, 90, 0));
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 16; ++i)
            if (!(i >= 3 && i <= 4 && j >= 3 && j <= 4)) hairCell(texture, i, j);  // a bare 2 x 2 hole
    hairCell(texture, 12, 13);  // an island
    const Mesh before = mesh;
    removeTransparentFaces(mesh);

    // The top half, hole included, in the original order.
    ASSERT_EQ(mesh.faces.size(), 2u * 16u * 8u);
    ASSERT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    EXPECT_EQ(mesh.vertices.size(), 17u * 9u);
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        EXPECT_EQ(mesh.parametrization.uvMapping[f], before.parametrization.uvMapping[f]);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(mesh.vertices[mesh.faces[f][k]], before.vertices[before.faces[f][k]]);
    }
}

TEST(Pipeline_RemoveTransparentFaces, CoordinatesOffTheTextureFindNoHair) {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {{0, 1, 2}};
    mesh.parametrization.texture = cv::Mat(16, 16, CV_8UC4, cv::Scalar(9, 9, 9, 255));
    struct Case {
        const char* name;
        std::vector<cv::Point2d> uv;
        size_t faces;
    } cases[] = {
        {"on the texture", {{2, 2}, {5, 2}, {2, 5}}, 1},
        {"left of and above it", {{-40, -40}, {-30, -40}, {-40, -30}}, 0},
        // The box's far corner is limited to the last texel, which the box then reaches.
        {"right of and below it", {{40, 40}, {50, 40}, {40, 50}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m = mesh;
        m.parametrization.uvMapping = {c.uv};
        removeTransparentFaces(m);
        EXPECT_EQ(m.faces.size(), c.faces);
        EXPECT_EQ(m.vertices.size(), 3 * c.faces);
    }
    Mesh bgr = mesh;
    bgr.parametrization.uvMapping = {cases[0].uv};
    bgr.parametrization.texture = cv::Mat(16, 16, CV_8UC3);
    EXPECT_EQ(checkMessage([&] { removeTransparentFaces(bgr); }),
              "Check failed: texture.type() == (((0) & ((1 << 3) - 1)) + (((4)-1) << 3)) (16 vs. 24) ");
}

TEST(Pipeline_SimplifyTexturedMesh, LeavesTheMeshAloneWithoutATargetBelowItsFaceCount) {
    const Mesh grid = gridMesh(4);
    for (const std::uint64_t target : {std::uint64_t(0), std::uint64_t(32), std::uint64_t(1000)}) {
        Mesh mesh = grid;
        simplifyTexturedMesh(mesh, target);
        EXPECT_EQ(mesh.faces, grid.faces) << target;
        EXPECT_EQ(mesh.parametrization.uvMapping, grid.parametrization.uvMapping) << target;
    }
    Mesh broken = grid;
    broken.parametrization.uvMapping.pop_back();
    EXPECT_EQ(checkMessage([&] { simplifyTexturedMesh(broken, 10); }),
              "Check failed: mesh.faces.size() == mesh.parametrization.uvMapping.size() (32 vs. 31) ");
}

TEST(Pipeline_SimplifyTexturedMesh, GivesEveryFaceTheCoordinatesOfItsOwnSideOfASeam) {
    // Cells from column 10 on are drawn 100 texels further right.
    Mesh mesh = gridMesh(20, 10, 100.0);
    simplifyTexturedMesh(mesh, 200);
    ASSERT_LE(mesh.faces.size(), 200u);
    ASSERT_GT(mesh.faces.size(), 100u);
    ASSERT_EQ(mesh.parametrization.uvMapping.size(), mesh.faces.size());
    int seamFaces = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& uv = mesh.parametrization.uvMapping[f];
        ASSERT_EQ(uv.size(), 3u);
        const bool right = uv[0].x >= 4.0 * 10 + 50;
        bool onSeam = false;
        for (size_t k = 0; k < 3; ++k) {
            const cv::Point3f& p = mesh.vertices[mesh.faces[f][k]];
            EXPECT_EQ(uv[k], cv::Point2d(4.0 * p.x + (right ? 100 : 0), 4.0 * p.y)) << "face " << f;
            onSeam = onSeam || p.x == 10.f;
        }
        seamFaces += onSeam;
    }
    EXPECT_GT(seamFaces, 0) << "the seam column survives with faces on it";
}

TEST(Pipeline_ResizeMeshTextures, ScalesTheCoordinatesWithTheTextures) {
    Mesh mesh = gridMesh(2);
    mesh.parametrization.texture = cv::Mat(704, 704, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    mesh.additionalTextures["normal_map"] = cv::Mat(704, 704, CV_8UC3, cv::Scalar(128, 128, 255));
    resizeMeshTextures(mesh, cv::Size(2048, 1024));
    EXPECT_EQ(mesh.parametrization.texture.size(), cv::Size(2048, 1024));
    EXPECT_EQ(mesh.additionalTextures["normal_map"].size(), cv::Size(2048, 1024));
    EXPECT_EQ(mesh.parametrization.texture.at<cv::Vec4b>(500, 1000), cv::Vec4b(1, 2, 3, 4));
    const cv::Point2d corner = mesh.parametrization.uvMapping[3][1];  // texel (8, 4) before
    EXPECT_DOUBLE_EQ(corner.x, 8.0 * 2048 / 704);
    EXPECT_DOUBLE_EQ(corner.y, 4.0 * 1024 / 704);
    EXPECT_NE(checkMessage([&] { resizeMeshTextures(mesh, cv::Size(0, 10)); }), "");
}

// The head network's hair predictions for a head with a cap of hair 0.015 thick down
// to texture row 180 (geometry row 90), with a small bare patch in it.
struct HairPredictions {
    cv::Mat texture, haircutMask, fullGeometry, baldGeometry;
};

HairPredictions capOfHair(float hair = 1.f) {
    HairPredictions p;
    p.texture = cv::Mat(512, 512, CV_8UC3, cv::Scalar(30, 40, 60));
    p.haircutMask = cv::Mat(512, 512, CV_32FC1, cv::Scalar(0));
    p.haircutMask.rowRange(0, 180).setTo(hair);
    p.haircutMask(cv::Rect(250, 120, 12, 10)).setTo(0.f);
    p.baldGeometry = testing::headGeometry();
    cv::Mat mask;
    cv::resize(p.haircutMask, mask, p.baldGeometry.size(), 0, 0, cv::INTER_LINEAR);
    p.fullGeometry = p.baldGeometry + 0.015f * mask;
    return p;
}

// The state with those predictions as the head stages leave them.
void hairMapsOf(PipelineState& state, const HairPredictions& p) {
    state.predictedHairTexture = p.texture;
    state.predictedHairMaskForHaircut = p.haircutMask;
    state.predictedHairMask = p.haircutMask.clone();
    state.predictedFullGeometry = p.fullGeometry;
    state.predictedBaldGeometry = p.baldGeometry;
}

// Closed loops of the edges that only one face uses.
size_t borderLoops(const Mesh& mesh) {
    const testing::EdgeCounts counts = testing::countEdges(mesh.faces);
    std::vector<std::vector<size_t>> adjacency(mesh.vertices.size());
    for (const auto& e : counts.undirected)
        if (e.second == 1) {
            adjacency[e.first.first].push_back(e.first.second);
            adjacency[e.first.second].push_back(e.first.first);
        }
    std::vector<std::vector<size_t>> loops;
    extractBorderLoops(adjacency, loops, 3);
    return loops.size();
}

TEST(Pipeline_BuildHeadMeshThreadBody, BuildsAClosedCapOfHairWithinTheFaceCount) {
    struct Case {
        const char* name;
        cv::Size textureSize;
        cv::Size expectedTexture;
    } cases[] = {{"no texture size", {0, 0}, {1024, 1024}}, {"2048 x 2048", {2048, 2048}, {2048, 2048}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HairPredictions p = capOfHair();
        HeadPipelineParameters parameters;
        parameters.generated_haircut_texture_size = c.textureSize;
        Mesh hair;
        buildHeadMeshThreadBody(p.texture, p.haircutMask, p.fullGeometry, p.baldGeometry, parameters, hair);
        ASSERT_FALSE(hair.faces.empty());
        EXPECT_LE(hair.faces.size(), parameters.generated_haircut_faces_count);
        EXPECT_GT(hair.faces.size(), parameters.generated_haircut_faces_count / 2);
        EXPECT_EQ(borderLoops(hair), 1u) << "the cap's lower edge only: the bare patch is closed";
        EXPECT_EQ(testing::repeatedDirectedEdges(testing::countEdges(hair.faces)), 0);
        ASSERT_EQ(hair.parametrization.texture.size(), c.expectedTexture);
        ASSERT_EQ(hair.parametrization.texture.type(), CV_8UC4);
        ASSERT_EQ(hair.parametrization.uvMapping.size(), hair.faces.size());
        double maxU = 0;
        for (const auto& face : hair.parametrization.uvMapping)
            for (const cv::Point2d& uv : face) {
                EXPECT_GE(uv.x, 0);
                EXPECT_LE(uv.x, c.expectedTexture.width);
                maxU = std::max(maxU, uv.x);
            }
        // The hair lies above row 180 of the unwrapping, which is below the hat.
        float lowest = -1.f;
        for (const cv::Point3f& v : hair.vertices) lowest = std::max(lowest, v.y);
        EXPECT_LT(lowest, 0.0f) << "no hair below the cap";
    }
}

TEST(Pipeline_BuildHeadMeshThreadBody, TakesEveryFaceWhenTheCountIsLarger) {
    HairPredictions p = capOfHair();
    HeadPipelineParameters parameters;
    parameters.generated_haircut_faces_count = 1u << 30;
    Mesh hair;
    buildHeadMeshThreadBody(p.texture, p.haircutMask, p.fullGeometry, p.baldGeometry, parameters, hair);
    EXPECT_GT(hair.faces.size(), 5000u);
}

TEST(Pipeline_JoinHaircutWorker, AnAllTransparentHaircutMakesTheAvatarBald) {
    PipelineState state;
    hairMapsOf(state, capOfHair(0.f));
    const HeadPipelineParameters parameters;
    startHaircutWorker(state, parameters);
    ASSERT_TRUE(state.haircutWorker.running());
    LogCapture log;
    joinHaircutWorker(state);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Empty hair mesh!"), 1);
    EXPECT_TRUE(state.bald);
    EXPECT_TRUE(state.hairMesh.vertices.empty());
    EXPECT_TRUE(state.hairMesh.parametrization.texture.empty());
    for (const cv::Mat* m : {&state.predictedHairTexture, &state.predictedHairMask, &state.predictedHairMaskForHaircut,
                             &state.predictedFullGeometry, &state.predictedBaldGeometry})
        EXPECT_TRUE(m->empty());
}

// Hair maps the worker fails on: a geometry image of the wrong size.
void brokenHairMaps(PipelineState& state) {
    hairMapsOf(state, capOfHair());
    state.predictedFullGeometry = cv::Mat(100, 100, CV_32FC1, cv::Scalar(0.1));
}

TEST(Pipeline_JoinHaircutWorker, AFailureOfTheWorkerSurfacesAtTheJoin) {
    PipelineState state;
    brokenHairMaps(state);
    const HeadPipelineParameters parameters;
    startHaircutWorker(state, parameters);
    const std::string message = checkMessage([&] { joinHaircutWorker(state); });
    EXPECT_NE(message.find("Check failed: "), std::string::npos) << message;
    EXPECT_FALSE(state.haircutWorker.running());
    EXPECT_TRUE(state.hairMesh.faces.empty());
}

TEST(Pipeline_JoinHaircutWorker, AStageThatFailsWhileTheWorkerRunsStillJoinsIt) {
    const HeadPipelineParameters parameters;
    for (const bool workerFails : {false, true}) {
        SCOPED_TRACE(workerFails);
        bool caught = false;
        try {
            PipelineState state;
            if (workerFails)
                brokenHairMaps(state);
            else
                hairMapsOf(state, capOfHair());
            startHaircutWorker(state, parameters);
            throw std::runtime_error("a body stage failed");
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "a body stage failed";
        }
        EXPECT_TRUE(caught) << "the stage's own failure reaches the caller";
    }
}

TEST(Pipeline_JoinHaircutWorker, ABaldAvatarHasNoWorkerToJoin) {
    PipelineState state;
    state.bald = true;
    state.predictedBaldGeometry = cv::Mat(4, 4, CV_32FC1);
    const HeadPipelineParameters parameters;
    startHaircutWorker(state, parameters);
    EXPECT_FALSE(state.haircutWorker.running());
    LogCapture log;
    joinHaircutWorker(state);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Empty hair mesh!"), 0);
    EXPECT_FALSE(state.predictedBaldGeometry.empty()) << "nothing to release on the bald road";
}

}  // namespace
}  // namespace velkora
