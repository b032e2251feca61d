/*
 * Checks how refineBorders cleans the rim of an open mesh: it cuts triangles that stick out, fills
 * narrow notches, smooths the border and drops vertices that no face uses any more. Most tests
 * start from Fan, a disc of triangles around vertex 0, and disturb one place on its ring. UV lists
 * run parallel to the faces and must stay in step with them. Bad lists are refused before anything
 * moves, and a result without faces puts the input back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_meshes.h"
#include "velkora/core/check.h"
#include "velkora/mesh/refine_borders.h"

namespace velkora {
namespace {

using Faces = std::vector<std::vector<size_t>>;
using Uv = std::vector<std::vector<cv::Point2d>>;

// A fan: centre 0 and a ring 1..n of radius 1 in the plane z = 0, wound counter-clockwise.
struct Fan {
    // The centre takes index 0, so ring vertex i has index 1 + i.
    std::vector<cv::Point3f> vertices{{0, 0, 0}};
    Faces faces;
    Uv uv;
    explicit Fan(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const double a = 2 * CV_PI * double(i) / double(n);
            vertices.emplace_back(float(std::cos(a)), float(std::sin(a)), 0.f);
        }
        // The modulo closes the ring: with n = 12 the last face is {0, 12, 1}.
        for (size_t i = 0; i < n; ++i) faces.push_back({0, 1 + i, 1 + (i + 1) % n});
    }
    // Every corner gets its vertex's (x, y) as UV.
    void planarUv() {
        // Clearing first lets this run again. It reads the current positions, so call it after
        // moving vertices.
        uv.clear();
        for (const auto& f : faces) {
            uv.emplace_back();
            for (size_t v : f) uv.back().emplace_back(vertices[v].x, vertices[v].y);
        }
    }
};

// The z part of the face normal, positive when the corners run counter-clockwise seen from above.
float windingZ(const std::vector<cv::Point3f>& v, const std::vector<size_t>& f) {
    return (v[f[1]] - v[f[0]]).cross(v[f[2]] - v[f[0]]).z;
}

TEST(Mesh_RefineBorders, TriangleStickingOutIsCutAndItsVertexDropped) {
    Fan fan(12);
    fan.vertices.emplace_back(1.5f, 0.25f, 0.f);  // 13, outside edge 1-2
    fan.faces.push_back({1, 13, 2});
    refineBorders(fan.vertices, fan.faces, nullptr, 0.005f);
    // The centre and 12 ring vertices remain; vertex 13 was used only by the face that was cut.
    EXPECT_EQ(fan.vertices.size(), 13u);
    EXPECT_EQ(fan.faces.size(), 12u);
    // A straight-ish border is not filled but is smoothed inwards.
    EXPECT_LT(cv::norm(fan.vertices[1]), 1.0);
    // The centre is no border vertex, so smoothing must leave it exactly in place.
    EXPECT_EQ(fan.vertices[0], cv::Point3f(0, 0, 0));
}

TEST(Mesh_RefineBorders, NarrowNotchIsFilledWoundLikeItsNeighboursWithVertexUvs) {
    Fan fan(12);
    fan.vertices[1] *= 0.5f;  // notch at ring vertex 1 between 12 and 2
    fan.planarUv();
    // Smoothing moves border vertices, so the positions are kept here to compare the new face's
    // UVs with the input.
    const auto input = fan.vertices;
    // Vertices 12 and 2 lie 60 degrees apart on the unit circle, so the gap is 1.0 wide, below the
    // limit of 1.2.
    refineBorders(fan.vertices, fan.faces, &fan.uv, 1.2f);
    ASSERT_EQ(fan.faces.size(), 13u);
    ASSERT_EQ(fan.uv.size(), 13u);
    const auto& added = fan.faces.back();
    std::vector<size_t> sorted = added;
    // The new face may start at any of its corners, so the indices are compared sorted and the
    // winding is checked apart.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<size_t>{1, 2, 12}));
    EXPECT_GT(windingZ(fan.vertices, added), 0.f);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(fan.uv.back()[k], cv::Point2d(input[added[k]].x, input[added[k]].y));
}

TEST(Mesh_RefineBorders, NotchAsWideAsMaxGapStaysOpen) {
    Fan fan(12);
    fan.vertices[1] *= 0.5f;
    // The limit equals the gap's width exactly, which shows that only gaps strictly below it are
    // filled.
    const float gap = static_cast<float>(cv::norm(fan.vertices[12] - fan.vertices[2]));
    refineBorders(fan.vertices, fan.faces, nullptr, gap);
    EXPECT_EQ(fan.faces.size(), 12u);
}

TEST(Mesh_RefineBorders, OnlyDegenerateResultRestoresTheInput) {
    // Nothing is left of a lone triangle after refining, so the vertices, faces and UVs must all
    // come back unchanged.
    std::vector<cv::Point3f> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    Faces faces = {{0, 1, 2}};
    Uv uv = {{{0, 0}, {1, 0}, {0, 1}}};
    const auto inV = vertices;
    const auto inF = faces;
    const auto inUv = uv;
    testing::LogCapture log;
    refineBorders(vertices, faces, &uv, 0.5f);
    EXPECT_EQ(log.count(google::GLOG_INFO, "Empty mesh after refining borders! Refining borders canceled!"), 1);
    EXPECT_EQ(vertices, inV);
    EXPECT_EQ(faces, inF);
    EXPECT_EQ(uv, inUv);
}

TEST(Mesh_RefineBorders, ClosedMeshKeepsItsFacesAndDropsDegenerateOnes) {
    std::vector<cv::Point3f> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}};
    // The first four faces form a closed tetrahedron without a border to refine. The last repeats
    // corner 0 and is the only user of vertex 4, so both go.
    Faces faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}, {0, 0, 4}};
    refineBorders(vertices, faces, nullptr, 0.005f);
    EXPECT_EQ(faces, (Faces{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}));
    EXPECT_EQ(vertices.size(), 4u);
}

TEST(Mesh_RefineBorders, RejectsUvListsOutOfStepBeforeChanging) {
    Fan fan(6);
    fan.planarUv();
    const auto input = fan.vertices;
    // Two ways to be out of step: five lists for six faces here, and a list of two corners for one
    // face further down.
    Uv fewer(fan.uv.begin(), fan.uv.end() - 1);
    EXPECT_THROW(refineBorders(fan.vertices, fan.faces, &fewer, 0.1f), CheckFailure);
    Uv shortList = fan.uv;
    shortList[3].pop_back();
    EXPECT_THROW(refineBorders(fan.vertices, fan.faces, &shortList, 0.1f), CheckFailure);
    EXPECT_EQ(fan.vertices, input);
}

}  // namespace
}  // namespace velkora
