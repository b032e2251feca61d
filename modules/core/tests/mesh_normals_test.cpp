/*
 * Tests the geometry helpers on small hand-made meshes: face normals and planes, vertex normals,
 * the edge-to-faces map, and UV scaling and filling. Expected values follow from the coordinates
 * by hand, so a failure points at a changed convention such as corner order, weighting or
 * rounding. Many cases pin what happens to degenerate faces, unused vertices and empty images,
 * where some helpers throw and others return zero or NaN.
 */
#include "velkora/core/mesh_normals.h"

#include <cmath>

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>

#include "velkora/core/check.h"
#include "velkora/core/edge_faces_map.h"
#include "velkora/core/uv_coordinates.h"

namespace velkora {
namespace {

using Faces = std::vector<std::vector<size_t>>;

bool isNan(const cv::Point3f& p) { return std::isnan(p.x) && std::isnan(p.y) && std::isnan(p.z); }

TEST(Core_MeshNormals, FaceNormalFollowsCornerOrder) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}};
    struct Case {
        std::vector<size_t> face;
        cv::Point3f normal;
    } cases[] = {{{0, 1, 2}, {0, 0, 1}}, {{0, 2, 1}, {0, 0, -1}}, {{0, 1, 3}, {0, 0, 0}}};
    // Corners 0, 1, 2 give (1, 0, 0) x (0, 1, 0) = (0, 0, 1), and swapping two corners flips the
    // sign. Corners 0, 1, 3 lie on one line and give a zero vector, not NaN.
    for (const auto& c : cases) EXPECT_EQ(computeFaceNormal(v, c.face), c.normal);

    EXPECT_THROW(computeFaceNormal(v, {0, 1}), CheckFailure);
    EXPECT_THROW(computeFaceNormal(v, {0, 1, 2, 3}), CheckFailure);
    EXPECT_THROW(computeFaceNormal(v, {0, 1, 7}), CheckFailure);
}

TEST(Core_MeshNormals, FacePlane) {
    const std::vector<cv::Point3f> v = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {2, 2, 2}};
    // The plane is (a, b, c, d) with ax + by + cz + d = 0, so z = 1 with an upward normal has d =
    // -1.
    EXPECT_EQ(computeFacePlane(v, {0, 1, 2}), cv::Vec4f(0, 0, 1, -1));
    // Three equal corners have no normal to divide by its length, and here the result is NaN in
    // all four elements, unlike the zero vector from computeFaceNormal.
    const cv::Vec4f degenerate = computeFacePlane(v, {3, 3, 3});
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(degenerate[i]));
    EXPECT_THROW(computeFacePlane(v, {0, 1}), CheckFailure);
}

TEST(Core_MeshNormals, VertexNormals) {
    const std::vector<cv::Point3f> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    struct Case {
        const char* name;
        Faces faces;
        std::vector<bool> unused;  // vertices that get NaN
    } cases[] = {
        {"one triangle", {{0, 1, 3}}, {false, false, true, false, true}},
        {"unit square", {{0, 1, 2}, {0, 2, 3}}, {false, false, false, false, true}},
        {"quad and degenerate face skipped", {{0, 1, 2, 3}, {0, 0, 1}, {0, 1, 2}}, {false, false, false, true, true}},
    };
    for (const auto& c : cases) {
        // Starts with an old entry to show that the output is replaced and not appended to. In the
        // third case only triangle 0, 1, 2 counts, so vertex 3, used by the quad alone, gets NaN.
        std::vector<cv::Point3f> normals = {{7, 7, 7}};
        computeNormals(square, c.faces, normals);
        ASSERT_EQ(normals.size(), square.size()) << c.name;
        for (size_t i = 0; i < square.size(); ++i) {
            if (c.unused[i])
                EXPECT_TRUE(isNan(normals[i])) << c.name << " vertex " << i;
            else
                EXPECT_LT(cv::norm(normals[i] - cv::Point3f(0, 0, 1)), 1e-6) << c.name << " vertex " << i;
        }
    }
}

TEST(Core_MeshNormals, CornerAnglesWeightTheNormal) {
    // Vertex 0 is shared by a 90-degree corner facing +z and a 45-degree corner facing +x.
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}};
    std::vector<cv::Point3f> normals;
    computeNormals(v, {{0, 1, 2}, {0, 2, 4}}, normals);
    // The weights are the corner angles, giving about (0.447, 0, 0.894) after normalising. Both
    // triangles have area 0.5, so weighting by area would give equal x and z instead.
    const cv::Point3f expected = cv::Point3f(0, 0, 90) + cv::Point3f(45, 0, 0);
    EXPECT_LT(cv::norm(normals[0] - expected / cv::norm(expected)), 1e-6);
}

TEST(Core_MeshNormals, SliverCornerDoesNotSpoilItsVertex) {
    // At vertex 0 the sliver's corner cosine rounds to 1.00000012 in single precision.
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {4.1702199f, 0, 0}, {4.15848017f, 0.000720324577f, 0}, {0, -1, 0}};
    std::vector<cv::Point3f> normals;
    // acos of a value above 1 is NaN, and one NaN weight would spoil the sum at vertex 0. The
    // second triangle also faces +z, so every vertex has the same expected normal.
    computeNormals(v, {{0, 1, 2}, {0, 3, 1}}, normals);
    for (const auto& n : normals) EXPECT_LT(cv::norm(n - cv::Point3f(0, 0, 1)), 1e-6) << n;
}

TEST(Core_EdgeFacesMap, TwoTriangles) {
    EdgeFacesMap map;
    buildEdgeFacesMap({{0, 1, 2}, {2, 1, 3}}, map);
    // Keys hold the smaller index first, so 1-2 in the first face and 2-1 in the second meet under
    // {1, 2}.
    const EdgeFacesMap expected = {
        {{0, 1}, {0}}, {{0, 2}, {0}}, {{1, 2}, {0, 1}}, {{1, 3}, {1}}, {{2, 3}, {1}},
    };
    EXPECT_EQ(map, expected);

    // Entries already there are kept; new faces are appended after them.
    buildEdgeFacesMap({{3, 2, 1}}, map);
    // Face numbers start at 0 again in each call, so the new face is listed as 0 after the earlier
    // 0 and 1. Its three edges were all known, and the size stays 5.
    EXPECT_EQ(map.at({1, 2}), (std::vector<size_t>{0, 1, 0}));
    EXPECT_EQ(map.size(), 5u);
}

TEST(Core_EdgeFacesMap, QuadsAndRepeatedIndices) {
    EdgeFacesMap map;
    buildEdgeFacesMap({{0, 1, 2, 3}, {4, 4, 5}}, map);
    // Each pair of corners counts as an edge, so the quad also enters its diagonals {0, 2} and {1,
    // 3}. In face 4, 4, 5 the pair {4, 5} occurs twice and lists face 1 twice.
    const EdgeFacesMap expected = {
        {{0, 1}, {0}}, {{0, 2}, {0}}, {{0, 3}, {0}}, {{1, 2}, {0}}, {{1, 3}, {0}},
        {{2, 3}, {0}}, {{4, 4}, {1}}, {{4, 5}, {1, 1}},
    };
    EXPECT_EQ(map, expected);

    // Sparse, huge indices take the same path as dense ones.
    const size_t big = size_t(1) << 40;
    EdgeFacesMap sparse;
    buildEdgeFacesMap({{big, 0, big + 2}, {big + 2, 5, big}}, sparse);
    const EdgeFacesMap sparseExpected = {
        {{0, big}, {0}}, {{0, big + 2}, {0}}, {{5, big}, {1}}, {{5, big + 2}, {1}}, {{big, big + 2}, {0, 1}},
    };
    EXPECT_EQ(sparse, sparseExpected);

    // The largest index ("no vertex" elsewhere) must not wrap the bucket count.
    const size_t last = std::numeric_limits<size_t>::max();
    EdgeFacesMap extreme;
    buildEdgeFacesMap({{last, 0, last}}, extreme);
    // Corners 0 and 1 as well as 1 and 2 give the pair {0, last}, hence two entries; corners 0 and
    // 2 give {last, last}.
    const EdgeFacesMap extremeExpected = {{{0, last}, {0, 0}}, {{last, last}, {0}}};
    EXPECT_EQ(extreme, extremeExpected);
}

TEST(Core_UvCoordinates, ScaleAndNormalize) {
    // cv::Mat takes rows first, so the texture is 200 wide and 100 high: 0.5 * 200 = 100 and 0.25
    // * 100 = 25.
    const cv::Mat texture(100, 200, CV_8UC3);
    std::vector<std::vector<cv::Point2d>> uv = {{{0.5, 0.25}}, {}};
    scaleUvToPixels(uv, texture);
    EXPECT_EQ(uv[0][0], cv::Point2d(100, 25));

    uv = {{{3, 3}}};
    normalizeUv(uv, cv::Mat(3, 3, CV_8U));
    // 1/3 in single precision is slightly above a third, and three times that gives this value
    // instead of 1.
    EXPECT_EQ(uv[0][0], cv::Point2d(1.0000000298023224, 1.0000000298023224));

    EXPECT_THROW(normalizeUv(uv, cv::Mat()), CheckFailure);
    scaleUvToPixels(uv, cv::Mat());
    EXPECT_EQ(uv[0][0], cv::Point2d(0, 0));
}

TEST(Core_UvCoordinates, FillPolygonOnlyInsideTheImage) {
    struct Case {
        double x;          // the right corner's column
        int filledColumn;  // rightmost filled column of row 10, -1 when nothing is drawn
    } cases[] = {{99.5, -1}, {98.5, 98}, {100.2, -1}};
    // Halves round to the even neighbour: 99.5 becomes 100, outside the 100 columns, and nothing
    // is drawn, while 98.5 becomes 98 and fits.
    for (const auto& c : cases) {
        cv::Mat image = cv::Mat::zeros(100, 100, CV_8U);
        fillUvPolygon({{10, 0}, {c.x, 10}, {10, 20}}, image, cv::Scalar(255));
        int rightmost = -1;
        for (int x = 0; x < image.cols; ++x)
            if (image.at<uchar>(10, x)) rightmost = x;
        EXPECT_EQ(rightmost, c.filledColumn) << c.x;
    }
    cv::Mat image = cv::Mat::zeros(100, 100, CV_8U);
    // The corner at -0.4 rounds to column 0 before the bounds test, so the polygon is still drawn.
    fillUvPolygon({{-0.4, 0}, {20, 0}, {0, 20}}, image, cv::Scalar(255));
    EXPECT_EQ(image.at<uchar>(0, 0), 255);
    // An empty polygon has no corner to fail the bounds test, so it reaches fillConvexPoly, which
    // throws.
    EXPECT_THROW(fillUvPolygon({}, image, cv::Scalar(255)), cv::Exception);
}

}  // namespace
}  // namespace velkora
