/*
 * Tests how a mesh is subset by a vertex mask, cleared and swapped, using a unit square of two
 * triangles. A subset keeps the faces whose vertices are all kept, renumbers them and takes their
 * UV lists along, while the texture buffer is shared. Pointer comparisons tell sharing and moving
 * from copying. Fields filled in beforehand show what an operation leaves alone.
 */
#include "velkora/core/mesh.h"

#include <gtest/gtest.h>

#include "velkora/core/check.h"
#include "velkora/core/testing/expect_cv_assert.h"

namespace velkora {
namespace {

using testing::expectCvAssert;

// Two triangles over a unit square, with normals and UV lists.
Mesh squareMesh() {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The normals differ in length so that a test can tell which vertex each one came from.
    mesh.normals = {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 0, 4}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    mesh.parametrization.uvMapping = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
    mesh.parametrization.texture = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    return mesh;
}

// The copy flag matters: values is destroyed on return, and without it the Mat would point at
// freed memory. The result has one column and a row per value.
cv::Mat mask(std::vector<uchar> values) { return cv::Mat(values, true); }

TEST(Core_Mesh, ConstructedEmptyInMeters) {
    const Mesh mesh;
    EXPECT_TRUE(mesh.vertices.empty() && mesh.normals.empty() && mesh.faces.empty());
    EXPECT_TRUE(mesh.parametrization.uvMapping.empty());
    EXPECT_TRUE(mesh.parametrization.texture.empty());
    EXPECT_EQ(mesh.units, UNITS_METERS);
    // A size of -1 x -1 is the state before a camera image size is set, and clear brings it back.
    EXPECT_EQ(mesh.parametrization.camera.imageSize, cv::Size(-1, -1));
    EXPECT_FALSE(mesh.parametrization.camera.areExtrinsicsSet);
}

TEST(Core_Mesh, SubsetRemapsKeptFaces) {
    const Mesh mesh = squareMesh();
    Mesh subset;
    subset.verticesWeights = {7};
    subset.additionalTextures["cloth_mask"] = cv::Mat::ones(2, 2, CV_8U);
    // Dropping vertex 1 removes face 0, which uses it. Old vertices 0, 2, 3 become 0, 1, 2, so
    // face 0, 2, 3 turns into 0, 1, 2.
    mesh.getMeshSubset(mask({1, 0, 1, 1}), subset);

    const std::vector<cv::Point3f> vertices = {{0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<cv::Point3f> normals = {{0, 0, 1}, {0, 0, 3}, {0, 0, 4}};
    EXPECT_EQ(subset.vertices, vertices);
    EXPECT_EQ(subset.normals, normals);
    ASSERT_EQ(subset.faces, (std::vector<std::vector<size_t>>{{0, 1, 2}}));
    ASSERT_EQ(subset.parametrization.uvMapping.size(), 1u);
    // The remaining UV list is the one of old face 1, so lists follow their faces and not their
    // positions.
    EXPECT_EQ(subset.parametrization.uvMapping[0], mesh.parametrization.uvMapping[1]);
    EXPECT_EQ(subset.parametrization.texture.data, mesh.parametrization.texture.data);
    // The weight and the extra texture put in before the call are still there: getMeshSubset does
    // not touch these fields of its output.
    EXPECT_EQ(subset.verticesWeights, std::vector<float>{7});
    EXPECT_EQ(subset.additionalTextures.count("cloth_mask"), 1u);
}

TEST(Core_Mesh, SubsetOfAllOrNothing) {
    const Mesh mesh = squareMesh();
    Mesh none, all;
    mesh.getMeshSubset(mask({0, 0, 0, 0}), none);
    EXPECT_TRUE(none.vertices.empty() && none.faces.empty() && none.parametrization.uvMapping.empty());
    // The texture is handed over even when no face is left to use it.
    EXPECT_EQ(none.parametrization.texture.data, mesh.parametrization.texture.data);

    // A 2 x 2 mask is read in row-major order, even when it is a non-continuous view.
    cv::Mat big = cv::Mat::zeros(4, 4, CV_8U);
    // Any non-zero value keeps a vertex, here 255 where the other masks use 1. The rows of the
    // view are not adjacent in memory, so reading four bytes in sequence would pick up zeros.
    big(cv::Rect(1, 1, 2, 2)).setTo(255);
    mesh.getMeshSubset(big(cv::Rect(1, 1, 2, 2)), all);
    EXPECT_EQ(all.vertices, mesh.vertices);
    EXPECT_EQ(all.normals, mesh.normals);
    EXPECT_EQ(all.faces, mesh.faces);
    EXPECT_EQ(all.parametrization.uvMapping, mesh.parametrization.uvMapping);

    // A mesh may be its own subset.
    Mesh self = squareMesh();
    // Input and output are the same object here, so writing results before all input has been read
    // would corrupt them.
    self.getMeshSubset(mask({1, 0, 1, 1}), self);
    EXPECT_EQ(self.faces, (std::vector<std::vector<size_t>>{{0, 1, 2}}));
}

TEST(Core_Mesh, SubsetRejectsBadInput) {
    const Mesh mesh = squareMesh();
    Mesh subset;
    subset.vertices = {{5, 5, 5}};
    // One type has the right depth but three channels, the other has one channel but the wrong
    // depth; both must be refused.
    for (int type : {CV_8UC3, CV_32F})
        expectCvAssert([&] { mesh.getMeshSubset(cv::Mat(4, 1, type, cv::Scalar::all(1)), subset); },
                       "velkora::Mesh::getMeshSubset",
                       "verticesMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))");
    // The vertex put in beforehand is still there, so the type is checked before the output is
    // changed.
    EXPECT_EQ(subset.vertices.size(), 1u);

    // Arrays that do not match the vertex and face lists would be read past their end.
    EXPECT_THROW(mesh.getMeshSubset(mask({1, 1, 1, 1, 1}), subset), CheckFailure);
    Mesh shortNormals = squareMesh();
    // Leaves three normals for four vertices; further down, one UV list is left for two faces.
    shortNormals.normals.pop_back();
    EXPECT_THROW(shortNormals.getMeshSubset(mask({1, 1, 1, 1}), subset), CheckFailure);
    Mesh shortUv = squareMesh();
    shortUv.parametrization.uvMapping.pop_back();
    EXPECT_THROW(shortUv.getMeshSubset(mask({1, 1, 1, 1}), subset), CheckFailure);
    Mesh badIndex = squareMesh();
    // Index 9 lies past the four vertices. The mask keeps every vertex, so the face is not simply
    // dropped for using a masked one.
    badIndex.faces[1][2] = 9;
    EXPECT_THROW(badIndex.getMeshSubset(mask({1, 1, 1, 1}), subset), CheckFailure);
}

TEST(Core_Mesh, ClearKeepsWeightsTexturesAndUnits) {
    Mesh mesh = squareMesh();
    mesh.verticesWeights = {1, 2, 3, 4};
    mesh.additionalTextures["normal_map"] = cv::Mat::ones(4, 4, CV_8UC3);
    mesh.units = UNITS_INCHES;
    mesh.parametrization.camera.imageSize = cv::Size(3, 3);
    // clear empties the geometry and resets the parametrization, camera included. The weights,
    // extra textures and units set above have to survive it.
    mesh.clear();
    EXPECT_TRUE(mesh.vertices.empty() && mesh.normals.empty() && mesh.faces.empty());
    EXPECT_TRUE(mesh.parametrization.uvMapping.empty() && mesh.parametrization.texture.empty());
    EXPECT_EQ(mesh.parametrization.camera.imageSize, cv::Size(-1, -1));
    EXPECT_EQ(mesh.verticesWeights.size(), 4u);
    EXPECT_EQ(mesh.additionalTextures.size(), 1u);
    EXPECT_EQ(mesh.units, UNITS_INCHES);
}

TEST(Core_Mesh, SwapExchangesEverything) {
    Mesh a = squareMesh(), b;
    a.verticesWeights = {1, 2, 3, 4};
    a.additionalTextures["normal_map"] = cv::Mat::ones(4, 4, CV_8UC3);
    a.parametrization.camera.imageSize = cv::Size(8, 9);
    b.units = UNITS_INCHES;
    b.vertices = {{9, 9, 9}};
    // Raw addresses are noted before the swap; finding them in b afterwards shows that the buffers
    // changed owner without a copy.
    const uchar* texture = a.parametrization.texture.data;
    const cv::Point3f* vertices = a.vertices.data();

    a.swap(b);
    EXPECT_EQ(b.vertices.data(), vertices);  // buffers move, not copied
    EXPECT_EQ(b.parametrization.texture.data, texture);
    EXPECT_EQ(b.faces.size(), 2u);
    EXPECT_EQ(b.parametrization.uvMapping.size(), 2u);
    EXPECT_EQ(b.verticesWeights.size(), 4u);
    EXPECT_EQ(b.additionalTextures.size(), 1u);
    EXPECT_EQ(b.units, UNITS_METERS);
    EXPECT_EQ(b.parametrization.camera.imageSize, cv::Size(8, 9));
    EXPECT_EQ(a.vertices, (std::vector<cv::Point3f>{{9, 9, 9}}));
    EXPECT_TRUE(a.faces.empty() && a.parametrization.texture.empty() && a.additionalTextures.empty());
    EXPECT_EQ(a.units, UNITS_INCHES);
    EXPECT_EQ(a.parametrization.camera.imageSize, cv::Size(-1, -1));

    // Swapping a mesh with itself has to leave both its content and its buffers in place.
    b.swap(b);
    EXPECT_EQ(b.vertices.data(), vertices);
    EXPECT_EQ(b.faces.size(), 2u);
}

}  // namespace
}  // namespace velkora
