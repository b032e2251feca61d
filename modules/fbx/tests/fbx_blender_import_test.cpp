// Blender's FBX importer as an outside judge of the files we write; skipped when
// Blender is not installed.

#include <gtest/gtest.h>

#include "fbx_avatar_fixture.h"
#include "fbx_test_utils.h"
#include "velkora/fbx/fbx_mesh_export.h"
#include "velkora/fbx/fbx_scene_export.h"

namespace velkora {
namespace {

// Each test exports a file, lets Blender load it and checks the text lines that the script prints
// about the scene.
class Fbx_BlenderImport : public velkora::testing::FbxScratch {
protected:
    void SetUp() override {
        // The skip returns from SetUp before the base class prepares anything, and the test body
        // does not run.
        if (!velkora::testing::haveCommand("blender")) GTEST_SKIP() << "blender not installed";
        velkora::testing::FbxScratch::SetUp();
    }
    // Lines that Blender's importer printed through our script.
    std::string import(const std::string& file) {
        const std::string script = std::string(VELKORA_SOURCE_DIR) + "/modules/fbx/tests/blender_read_scene.py";
        // Factory startup keeps the user's own Blender settings from changing the result, and the
        // bare -- hands the rest of the line to the script. The single quotes allow spaces in the
        // paths.
        return velkora::testing::runCommand("blender -b --factory-startup --python '" + script + "' -- '" + file + "'");
    }
};

// Matches whole lines only, so a longer line that merely starts with the wanted text does not
// count. A line must have a newline on both sides, which rules out the very first line of the
// output.
bool hasLine(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST_F(Fbx_BlenderImport, readsTexturedMeshWithShapeKeysAndAction) {
    Mesh mesh = velkora::testing::gridMesh(10);  // deflated arrays
    mesh.parametrization.texture = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    FbxMeshExportSettings settings;
    settings.texturePath = "skin.png";
    FbxBlendshapeTargets targets;
    // Targets hold full vertex positions, not offsets. Both start as copies of the mesh, so just
    // the one vertex edited in each should come back as moved.
    targets["open"] = targets["smile"] = mesh.vertices;
    targets["open"][5].z = 0.5f;
    targets["smile"][60].y = 1.25f;
    MeshAnimation animation;
    animation.blendshapeNames = {"open", "smile"};
    // Rows are frames and columns follow blendshapeNames: open goes from 0 to 1 while smile goes
    // from 1 to 0.
    animation.blendshapesCoeffs = {{0.f, 1.f}, {1.f, 0.f}};
    exportMeshToFbx(mesh, targets, settings, path("m.fbx"), &animation);

    const std::string out = import(path("m.fbx"));
    // A grid of 10 by 10 cells has 11 * 11 = 121 vertices and 10 * 10 * 2 = 200 triangles.
    EXPECT_TRUE(hasLine(out, "MESH Head 121 200 1")) << out;
    EXPECT_TRUE(hasLine(out, "SHAPES Basis open smile")) << out;
    EXPECT_TRUE(hasLine(out, "MOVED open 5 0.0000 0.0000 0.5000")) << out;
    // Vertex 60 lies at y = 0.5 in the grid, so the target's 1.25 comes back as an offset of 0.75.
    EXPECT_TRUE(hasLine(out, "MOVED smile 60 0.0000 0.7500 0.0000")) << out;
    // The trailing space makes this match vertex 6 alone and not 60 or 61.
    EXPECT_EQ(out.find("\nMOVED open 6 "), std::string::npos) << out;
    EXPECT_TRUE(hasLine(out, "MATERIAL head_material")) << out;
    EXPECT_TRUE(hasLine(out, "IMAGE Diffuse Texture 1 4x4")) << out;
    EXPECT_NE(out.find("\nACTION "), std::string::npos) << out;
}

TEST_F(Fbx_BlenderImport, readsSkinnedAvatar) {
    const velkora::testing::AvatarFixture a = velkora::testing::avatarFixture();
    exportSceneToFbx(path("avatar.fbx"), a.models, a.nodes, a.bones, a.animations);

    const std::string out = import(path("avatar.fbx"));
    EXPECT_TRUE(hasLine(out, "BONES Root Spine Head")) << out;
    EXPECT_TRUE(hasLine(out, "MESH body 4 2 1")) << out;
    // The shapes are listed by target name; the group name "smile" from the fixture is not among
    // them.
    EXPECT_TRUE(hasLine(out, "SHAPES Basis narrow wide")) << out;
    for (const char* moved : {"MOVED narrow 1 -0.1000 0.0000 0.0000", "MOVED wide 1 0.2500 0.0000 0.0000",
                              "MOVED wide 2 0.2500 0.0000 0.0000"})
        EXPECT_TRUE(hasLine(out, moved)) << moved << "\n" << out;
    for (const char* weight : {"WEIGHT 0 Root 1.0000", "WEIGHT 1 Root 0.7000", "WEIGHT 1 Head 0.3000",
                               "WEIGHT 2 Spine 0.5000", "WEIGHT 2 Head 0.5000", "WEIGHT 3 Spine 1.0000"})
        EXPECT_TRUE(hasLine(out, weight)) << weight << "\n" << out;
    EXPECT_EQ(out.find("WEIGHT 1 Spine"), std::string::npos) << out;  // weight 0 is dropped
    EXPECT_NE(out.find("Walk"), std::string::npos) << out;
    EXPECT_TRUE(hasLine(out, "IMAGE body.png 1 8x8")) << out;
    EXPECT_TRUE(hasLine(out, "IMAGE normal.png 1 8x8")) << out;
}

}  // namespace
}  // namespace velkora
