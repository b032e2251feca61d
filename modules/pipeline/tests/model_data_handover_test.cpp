/*
 * Checks the steps that turn a reconstructed mesh into a model ready for export: handing over the
 * data, computing normals, splitting vertices at texture seams and reordering per-vertex data. A
 * small folded model with a seam serves both the normals and the split tests. Throughout, the
 * arrays kept per vertex (normals, links and blendshape offsets) must end up with one entry per
 * vertex, each taken from the right source vertex.
 */
#include "velkora/pipeline/model_data_handover.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "velkora/core/testing/check_message.h"

namespace velkora {
namespace {

using testing::checkMessage;

// Two triangles folded along the diagonal 0-2, whose second triangle carries its own
// UVs on the shared corners: vertices 0 and 2 lie on a texture seam.
ModelData foldedSeamModel() {
    // The first face lies flat with normal (0, 0, 1); the second rises to z = 1 at vertex 3, and
    // its normal points along (1, -1, 1). Vertex 0 has UV (0, 0) in one face and (0.6, 0) in the
    // other.
    ModelData m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    m.uvMapping = {{{0.0, 0.0}, {0.5, 0.0}, {0.5, 0.5}}, {{0.6, 0.0}, {1.0, 0.5}, {0.6, 0.5}}};
    return m;
}

bool near(const cv::Point3f& a, const cv::Point3f& b) { return cv::norm(a - b) < 1e-5; }

TEST(Pipeline_MoveMeshIntoModelData, HandsTheMeshOverWithUvsInTheUnitRange) {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    mesh.faces = {{0, 1, 2}};
    // Mesh UVs are in pixels and get divided by the texture's width and height, 512 and 256 here,
    // as cv::Mat takes rows first. So (256, 128) becomes (0.5, 0.5), and (0, 256) becomes (0, 1)
    // with no vertical flip.
    mesh.parametrization.uvMapping = {{{256.0, 128.0}, {512.0, 0.0}, {0.0, 256.0}}};
    mesh.parametrization.texture = cv::Mat(256, 512, CV_8UC3, cv::Scalar(1, 2, 3));
    mesh.additionalTextures["normal_map.png"] = cv::Mat(4, 4, CV_8UC3);
    ModelData model;
    // A recognisable old vertex shows that the contents are swapped, not copied: it must turn up
    // in the mesh afterwards.
    model.vertices = {{9, 9, 9}};

    moveMeshIntoModelData(model, mesh);

    ASSERT_EQ(model.uvMapping.size(), 1u);
    EXPECT_EQ(model.uvMapping[0][0], cv::Point2d(0.5, 0.5));
    EXPECT_EQ(model.uvMapping[0][1], cv::Point2d(1.0, 0.0));
    EXPECT_EQ(model.uvMapping[0][2], cv::Point2d(0.0, 1.0));
    EXPECT_EQ(model.vertices.size(), 3u);
    EXPECT_EQ(model.normals.size(), 3u);
    EXPECT_EQ(model.faces.size(), 1u);
    EXPECT_EQ(model.texture.size(), cv::Size(512, 256));
    EXPECT_EQ(model.additionalTextures.count("normal_map.png"), 1u);
    // The mesh is left with what the model held.
    ASSERT_EQ(mesh.vertices.size(), 1u);
    EXPECT_EQ(mesh.vertices[0], cv::Point3f(9, 9, 9));
    EXPECT_TRUE(mesh.faces.empty() && mesh.parametrization.texture.empty() && mesh.additionalTextures.empty());
}

TEST(Pipeline_MoveMeshIntoModelData, WithoutTextureFailsTheCheck) {
    Mesh mesh;
    mesh.vertices = {{0, 0, 0}};
    ModelData model;
    // The texture size is the divisor for the UVs, so a mesh without a texture must be refused
    // before any scaling.
    EXPECT_EQ(checkMessage([&] { moveMeshIntoModelData(model, mesh); }), "Check failed: texture.cols && texture.rows ");
}

TEST(Pipeline_ComputeModelNormals, WeldingSeamsGivesCoincidentVerticesOneNormal) {
    // The seam split apart: vertices 4 and 5 are copies of 0 and 2 for the second face.
    ModelData m = foldedSeamModel();
    m.vertices.push_back(m.vertices[0]);
    m.vertices.push_back(m.vertices[2]);
    // The faces now share no vertex index, only positions, so averaging by index alone cannot
    // smooth across the fold.
    m.faces[1] = {4, 5, 3};
    // A stale normal of the wrong count must be replaced, not kept or added to.
    m.normals = {{7, 7, 7}};

    computeModelNormals(m, false);
    ASSERT_EQ(m.normals.size(), 6u);
    EXPECT_TRUE(near(m.normals[0], {0, 0, 1})) << m.normals[0];
    EXPECT_FALSE(near(m.normals[0], m.normals[4]));

    // Welding joins coincident vertices only while normals are computed: there are still six
    // vertices, and each copy receives the shared normal.
    computeModelNormals(m, true);
    ASSERT_EQ(m.normals.size(), 6u);
    EXPECT_TRUE(near(m.normals[0], m.normals[4])) << m.normals[0] << " " << m.normals[4];
    EXPECT_TRUE(near(m.normals[2], m.normals[5]));
    EXPECT_NEAR(cv::norm(m.normals[0]), 1.0, 1e-5);
    EXPECT_FALSE(near(m.normals[0], {0, 0, 1})) << "the welded normal bends towards the second face";
    // Vertex 1 belongs to the flat face alone and has no copy, so welding must not tilt its
    // normal.
    EXPECT_TRUE(near(m.normals[1], {0, 0, 1}));
}

TEST(Pipeline_PrepareModelForExport, SplitsSeamVerticesAndCarriesTheirAttributes) {
    // Full weight on joint 5, filled up to four links with zero weights. These defaults are meant
    // for models without links of their own.
    const std::vector<BoneLink> head = {{5, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}};
    struct Case {
        const char* name;
        bool ownLinks;
        std::vector<BoneLink> defaults;
        bool expectLinks;
    };
    const Case cases[] = {
        {"unskinned gets the default links", false, head, true},
        {"own links are kept", true, head, true},
        {"no defaults leave it unskinned", false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelData m = foldedSeamModel();
        // Each vertex is bound to the joint with its own index, and its blendshape offset below
        // has that index as x. After the split, either value tells which vertex a copy came from.
        if (c.ownLinks)
            for (int v = 0; v < 4; ++v) m.links.push_back({{v, 1.f}});
        m.blendshapes["set"]["smile"] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};

        prepareModelForExport(m, c.defaults, false);

        // Vertices 0 and 2 carry two UVs each: two copies are appended.
        ASSERT_EQ(m.vertices.size(), 6u);
        ASSERT_EQ(m.normals.size(), 6u);
        EXPECT_EQ(m.vertices[4], m.vertices[0]);
        EXPECT_EQ(m.vertices[5], m.vertices[2]);
        // The original vertices keep their indices, and only the second face is redirected to the
        // copies, from 0 and 2 to 4 and 5.
        EXPECT_EQ(m.faces[1], (Face{4, 5, 3}));
        const auto& offsets = m.blendshapes["set"]["smile"];
        ASSERT_EQ(offsets.size(), 6u);
        EXPECT_EQ(offsets[4].x, 0.f);
        EXPECT_EQ(offsets[5].x, 2.f);
        // One UV per vertex after the split.
        std::vector<cv::Point2d> uvOf(6, {-1, -1});
        for (size_t f = 0; f < m.faces.size(); ++f)
            for (size_t k = 0; k < 3; ++k) {
                cv::Point2d& uv = uvOf[m.faces[f][k]];
                if (uv.x >= 0) {
                    EXPECT_EQ(uv, m.uvMapping[f][k]);
                }
                uv = m.uvMapping[f][k];
            }
        if (!c.expectLinks) {
            EXPECT_TRUE(m.links.empty());
            continue;
        }
        ASSERT_EQ(m.links.size(), 6u);
        if (c.ownLinks) {
            EXPECT_EQ(m.links[4][0].joint, 0);
            EXPECT_EQ(m.links[5][0].joint, 2);
            EXPECT_EQ(m.links[3][0].joint, 3);
        } else {
            // The appended copies need the default links as well, so all six vertices are checked.
            for (const auto& links : m.links) {
                ASSERT_EQ(links.size(), 4u);
                EXPECT_EQ(links[0].joint, 5);
                EXPECT_EQ(links[0].weight, 1.f);
            }
        }
    }
}

TEST(Pipeline_ReindexModelByOriginalIndices, RebuildsPerVertexAttributes) {
    ModelData m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    m.normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    m.links = {{{0, 1.f}}, {{1, 1.f}}, {{2, 1.f}}};
    m.blendshapes["s"]["a"] = {{10, 0, 0}, {11, 0, 0}, {12, 0, 0}};
    // Entry i of the map names the old vertex that supplies the data for new vertex i. With {2, 0,
    // 0}, old vertex 2 comes first, old 0 is used twice and old 1 is dropped.
    reindexModelByOriginalIndices(m, {2, 0, 0});
    EXPECT_EQ(m.normals, (std::vector<cv::Point3f>{{0, 0, 1}, {1, 0, 0}, {1, 0, 0}}));
    EXPECT_EQ(m.links[0][0].joint, 2);
    EXPECT_EQ(m.links[2][0].joint, 0);
    EXPECT_EQ(m.blendshapes["s"]["a"][0].x, 12.f);
    EXPECT_EQ(m.vertices[0].x, 0.f) << "vertices are the caller's";

    ModelData bare;
    bare.vertices = {{0, 0, 0}, {1, 0, 0}};
    // Attributes that the model does not have stay empty and are not filled with defaults.
    reindexModelByOriginalIndices(bare, {1, 0});
    EXPECT_TRUE(bare.normals.empty() && bare.links.empty() && bare.blendshapes.empty());
}

TEST(Pipeline_ReindexModelByOriginalIndices, RefusesAMapThatDoesNotFit) {
    ModelData m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}};
    m.normals = {{1, 0, 0}, {0, 1, 0}};
    // The map is measured against the current vertices, so the caller must bring these to their
    // new count before the call.
    EXPECT_EQ(checkMessage([&] { reindexModelByOriginalIndices(m, {0}); }),
              "Check failed: originalIndices.size() == model.vertices.size() (1 vs. 2) ");
    // Index 2 is out of range for two normals. Only the failure itself is expected, not a
    // particular text.
    EXPECT_NE(checkMessage([&] { reindexModelByOriginalIndices(m, {0, 2}); }), "");
}

}  // namespace
}  // namespace velkora
