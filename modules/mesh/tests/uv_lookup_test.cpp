/*
 * Checks that a 3D point on a mesh face maps to the UV position with the same barycentric weights,
 * and that unusable input yields NaN in both coordinates. The lookup tests share one small set of
 * faces, whose entries past the first are deliberately degenerate, while the triangle-to-triangle
 * mapping is tested on its own 2D data.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_meshes.h"
#include "velkora/mesh/uv_lookup.h"

namespace velkora {
namespace {

const std::vector<cv::Point3f> kVertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}};
const std::vector<std::vector<size_t>> kFaces = {{0, 1, 2}, {0, 3, 2}, {0, 1}};
// On face 0 this gives u = 10 + 10x and v = 20 + 20y; the unequal scales make swapped axes show
// up.
const std::vector<std::vector<cv::Point2d>> kUv = {
    {{10, 20}, {30, 20}, {10, 60}}, {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}};

// NaN compares unequal even to itself, so an equality check could not detect this result.
bool isNoUv(const cv::Point2d& p) { return std::isnan(p.x) && std::isnan(p.y); }

TEST(Mesh_GetPointUv, CornersInsideOutsideAndOffPlane) {
    const struct {
        cv::Point3f point;
        cv::Point2d uv;
    } cases[] = {
        {{0, 0, 0}, {10, 20}}, {{2, 0, 0}, {30, 20}}, {{0, 2, 0}, {10, 60}},
        {{1, 1, 0}, {20, 40}},     // on the far edge
        {{3, 0, 0}, {40, 20}},     // outside: extrapolated, not clamped
        {{1, 0, 5}, {20, 20}},     // off the plane: projected onto it
    };
    for (const auto& c : cases) {
        const cv::Point2d uv = getPointUv(kVertices, kFaces, kUv, 0, c.point);
        EXPECT_NEAR(uv.x, c.uv.x, 1e-5) << c.point;
        EXPECT_NEAR(uv.y, c.uv.y, 1e-5) << c.point;
    }
}

TEST(Mesh_GetPointUv, FailuresGiveNaN) {
    const cv::Point3f p(0.5f, 0.5f, 0);
    testing::LogCapture log;
    EXPECT_TRUE(isNoUv(getPointUv(kVertices, kFaces, kUv, 1, p)));   // coincident corners
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Wrong system: "), 1);
    EXPECT_TRUE(isNoUv(getPointUv(kVertices, kFaces, kUv, 2, p)));   // two-corner face
    EXPECT_TRUE(isNoUv(getPointUv(kVertices, kFaces, kUv, 3, p)));   // past the end
    // Face 1 has coincident corners, so the unchanged log count below also shows that the missing
    // UV list is caught before the solve.
    EXPECT_TRUE(isNoUv(getPointUv(kVertices, kFaces, {kUv[0]}, 1, p)));  // past the UV lists
    EXPECT_TRUE(isNoUv(getPointUv(kVertices, kFaces, {{{0, 0}}}, 0, p)));  // short UV list
    EXPECT_TRUE(isNoUv(getPointUv(kVertices, kFaces, kUv, 0, {NAN, 0, 0})));
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Wrong system: "), 1);  // the others fail silently
}

TEST(Mesh_GetPointUv, MeshFormUsesTheParametrization) {
    Mesh mesh;
    mesh.vertices = kVertices;
    mesh.faces = kFaces;
    mesh.parametrization.uvMapping = kUv;
    const cv::Point2d uv = getPointUv(mesh, 0, {1, 0, 0});
    EXPECT_NEAR(uv.x, 20, 1e-5);
    EXPECT_NEAR(uv.y, 20, 1e-5);
}

TEST(Mesh_MapPointBetweenTriangles, KeepsBarycentricCoordinates) {
    const std::vector<cv::Point2d> source = {{0, 0}, {1, 0}, {0, 1}}, target = {{10, 10}, {14, 10}, {10, 12}};
    // The weights are 0.25, 0.25 and 0.5, so x = 2.5 + 3.5 + 5 = 11 and y = 2.5 + 2.5 + 6 = 11.
    const cv::Point2d p = mapPointBetweenTriangles(source, target, {0.25, 0.5});
    EXPECT_NEAR(p.x, 11, 1e-6);
    EXPECT_NEAR(p.y, 11, 1e-6);
    // Collinear source corners span no area, so no unique weights exist.
    EXPECT_TRUE(isNoUv(mapPointBetweenTriangles({{0, 0}, {1, 1}, {2, 2}}, target, {0.5, 0.5})));
    EXPECT_TRUE(isNoUv(mapPointBetweenTriangles(source, target, {NAN, 0})));
}

}  // namespace
}  // namespace velkora
