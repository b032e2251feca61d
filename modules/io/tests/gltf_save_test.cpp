/*
 * Saves small fixture models and avatars as glTF and GLB, then checks the results by parsing the
 * JSON and measuring the binary parts. Three entry points are covered: saveAvatarGltf writes whole
 * avatars, avatarGltfFiles builds the same bytes in memory, and saveModelToGltf writes one mesh.
 * The last test also drives GltfDocument directly. Files go under the fixture's scratch paths, so
 * within a test each save uses its own names wherever a later check depends on a file being
 * absent.
 */
#include "velkora/io/gltf_save.h"

#include <limits>

#include <gtest/gtest.h>

#include <sstream>

#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/testing/gltf_fixtures.h"
#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/gltf_document.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::parseJson;
using testing::readBytes;

class GltfSave : public testing::ScratchDir {
protected:
    // Asks the validator, when installed, and expects no error; returns the report.
    Json::Value expectValid(const std::string& file) {
        // A null report means the validator isn't installed. The check is then skipped instead of
        // failing, so callers that use the returned report must test it for null first.
        const Json::Value report = testing::validateGltf(file);
        if (report.isNull()) return report;
        EXPECT_EQ(report["errors"].asInt(), 0) << file << "\n" << testing::validatorMessages(report);
        return report;
    }
};

// Nodes 1 and 2 draw the two meshes under node 0, while 3 and 4 are joints without a parent. The
// indices in children and joints refer to positions in the caller's node list, so adding or
// reordering nodes while saving would break them.
TEST_F(GltfSave, TwoModelsKeepTheCallersNodeIndices) {
    testing::AvatarFixture a;
    a.models = {testing::squareModel(), testing::squareModel()};
    a.nodes.resize(5);
    a.nodes[0].children = {1, 2};
    a.nodes[1].mesh = 0;
    a.nodes[2].mesh = 1;
    a.nodes[3].isJoint = a.nodes[4].isJoint = true;
    a.bones.joints = {3, 4};
    saveAvatarGltf(path("m.gltf"), path("model.bin"), path("animations.bin"), a.models, a.nodes, a.bones, {});
    const Json::Value j = parseJson(readBytes(path("m.gltf")));
    EXPECT_EQ(j["meshes"].size(), 2u);
    EXPECT_EQ(j["nodes"].size(), 5u);
    EXPECT_EQ(j["nodes"][0]["children"], parseJson("[1, 2]"));
    // Scene roots are the nodes that no other node lists as a child: 1 and 2 belong to node 0,
    // which leaves 0, 3 and 4.
    EXPECT_EQ(j["scenes"][0]["nodes"], parseJson("[0, 3, 4]"));
    EXPECT_EQ(j["skins"][0]["joints"], parseJson("[3, 4]"));
    // One inverse bind matrix per joint, hence 2 for joints 3 and 4.
    EXPECT_EQ(j["accessors"][j["skins"][0]["inverseBindMatrices"].asInt()]["count"].asInt(), 2);
    EXPECT_EQ(j["buffers"].size(), 1u);
    EXPECT_EQ(j["buffers"][0]["uri"].asString(), "model.bin");
    // A path for the animation buffer was given, but with an empty animation list the file must
    // not appear.
    EXPECT_FALSE(doesFileExist(path("animations.bin")));
}

TEST_F(GltfSave, TexturesAdditionalImagesAndBlendshapeOrder) {
    ModelData model = testing::squareModel();
    model.texture = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    model.textureName = "model.png";
    model.additionalTextures["normal.jpg"] = cv::Mat(4, 4, CV_8UC3, cv::Scalar(4, 5, 6));
    model.blendshapes["a"]["x"] = std::vector<cv::Point3f>(4, {0, 0, 1});
    model.blendshapes["a"]["y"] = std::vector<cv::Point3f>(4, {0, 1, 0});
    model.blendshapes["b"]["x"] = std::vector<cv::Point3f>(4, {1, 0, 0});
    saveAvatarGltf(path("m.gltf"), path("model.bin"), path("animations.bin"), {model}, {}, {}, {});
    const Json::Value j = parseJson(readBytes(path("m.gltf")));
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
    // Image 0 is the additional texture and image 1 the model's own; each is encoded by its name's
    // extension, .jpg or .png.
    EXPECT_EQ(j["images"][0]["uri"].asString().rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(j["images"][1]["uri"].asString().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(j["materials"].size(), 2u);
    // The additional texture takes material 0, so the mesh must point at material 1, the one with
    // its own texture.
    EXPECT_EQ(j["meshes"][0]["primitives"][0]["material"].asInt(), 1);
    // Targets run through the outer keys in order, then the inner ones: a/x, a/y, b/x. Only the
    // inner key is stored as the name, so "x" appears twice.
    EXPECT_EQ(j["meshes"][0]["extras"]["targetNames"], parseJson(R"(["x", "y", "x"])"));
    // The names can't tell a/x from b/x, but the offsets can: a/x moves the vertices by 1 along z,
    // while a/y and b/x leave z at 0.
    const int first = j["meshes"][0]["primitives"][0]["targets"][0]["POSITION"].asInt();
    EXPECT_EQ(j["accessors"][first]["max"][2].asDouble(), 1.0);  // a/x first
    expectValid(path("m.gltf"));

    // The same call with a .glb name packs the geometry into the one file, so the two buffer paths
    // go unused. Images now carry a mimeType.
    saveAvatarGltf(path("m.glb"), path("glb.bin"), path("glb_anim.bin"), {model}, {}, {}, {});
    const testing::GlbParts glb = testing::readGlb(path("m.glb"));
    EXPECT_EQ(glb.json["images"][0]["mimeType"].asString(), "image/jpeg");
    EXPECT_EQ(glb.json["images"][1]["mimeType"].asString(), "image/png");
    EXPECT_EQ(glb.json["buffers"].size(), 1u);
    EXPECT_FALSE(doesFileExist(path("glb.bin")) || doesFileExist(path("glb_anim.bin")));
    expectValid(path("m.glb"));
}

TEST_F(GltfSave, TextureByNameGetsAPbrMaterial) {
    ModelData model = testing::squareModel();
    model.textureName = "skin.png";
    model.transparent = true;
    saveAvatarGltf(path("m.gltf"), path("model.bin"), "", {model}, {}, {}, {});
    const Json::Value j = parseJson(readBytes(path("m.gltf")));
    // With a name but no pixels, the image is a plain reference to that file, and nothing is
    // embedded.
    EXPECT_EQ(j["images"], parseJson(R"([{"uri": "skin.png"}])"));
    EXPECT_EQ(j["materials"][0]["alphaMode"].asString(), "BLEND");
    EXPECT_EQ(j["materials"][0]["pbrMetallicRoughness"]["metallicFactor"].asDouble(), 0.0);
}

TEST_F(GltfSave, RefusesBeforeWritingAnything) {
    testing::AvatarFixture a = testing::skinnedAvatar(false);
    // Copied before the model's links are altered below, so this first refusal is due only to
    // links being present in the bones; they belong to the models.
    BonesData withLinks = a.bones;
    withLinks.links = a.models[0].links;
    EXPECT_EQ(checkMessage([&] { saveAvatarGltf(path("m.gltf"), path("b.bin"), path("a.bin"), a.models, a.nodes,
                                                  withLinks, {}); }),
              "Check failed: bonesData.links.empty() ");
    // Valid joint indices are 0 to 2, so 3 is the first one out of range.
    a.models[0].links[1][0].joint = 3;  // only three joints
    EXPECT_NE(checkMessage([&] { saveAvatarGltf(path("m.gltf"), path("b.bin"), path("a.bin"), a.models, a.nodes,
                                                  a.bones, {}); })
                  .find("links joint 3 of 3"),
              std::string::npos);
    EXPECT_EQ(checkMessage([&] { saveAvatarGltf(path("m.gltf"), path("b.bin"), path("a.bin"), {ModelData()}, {},
                                                  {}, {}); }),
              "Check failed: !model.vertices.empty() ");
    // All the refused calls used these same paths, so one look at the end covers each of them.
    EXPECT_FALSE(doesFileExist(path("m.gltf")) || doesFileExist(path("b.bin")));
}

TEST_F(GltfSave, SkinnedAnimatedAvatarIsValidInBothForms) {
    const testing::AvatarFixture a = testing::skinnedAvatar(true);
    saveAvatarGltf(path("model.gltf"), path("model.bin"), path("animations.bin"), a.models, a.nodes, a.bones,
                   a.animations);
    const Json::Value j = parseJson(readBytes(path("model.gltf")));
    // Geometry is buffer 0 and animations are buffer 1, each in its own file. The GLB below folds
    // both into a single buffer and therefore accepts empty paths.
    EXPECT_EQ(j["buffers"].size(), 2u);
    EXPECT_EQ(j["buffers"][1]["uri"].asString(), "animations.bin");
    EXPECT_EQ(j["animations"][0]["channels"].size(), 3u);  // spine rotation and translation, body weights
    const Json::Value report = expectValid(path("model.gltf"));
    if (!report.isNull()) RecordProperty("gltf_findings", testing::validatorMessages(report));

    saveAvatarGltf(path("model.glb"), "", "", a.models, a.nodes, a.bones, a.animations);
    const testing::GlbParts glb = testing::readGlb(path("model.glb"));
    EXPECT_EQ(glb.json["buffers"].size(), 1u);
    // The total length recorded in the GLB must equal the size of the file on disk.
    EXPECT_EQ(glb.total, readBytes(path("model.glb")).size());
    expectValid(path("model.glb"));
}

TEST_F(GltfSave, FilesInMemoryAreTheSavedFilesAndReadBack) {
    const testing::AvatarFixture a = testing::skinnedAvatar(true);
    ASSERT_TRUE(saveAvatarGltf(path("model.gltf"), path("model.bin"), path("animations.bin"), a.models, a.nodes,
                               a.bones, a.animations));
    // Bare names are passed here because the document stores names, not the scratch paths. They
    // must match the file names saved above, or the byte comparison would fail on the buffer URIs.
    const GltfFiles files = avatarGltfFiles("model.bin", "animations.bin", a.models, a.nodes, a.bones, a.animations);
    EXPECT_EQ(files.document, readBytes(path("model.gltf")));
    EXPECT_EQ(files.buffer, readBytes(path("model.bin")));
    EXPECT_EQ(files.animations, readBytes(path("animations.bin")));
    // Read over streams by the names the document gives its buffers.
    std::istringstream document(files.document), buffer(files.buffer), animations(files.animations);
    // The first argument picks which stream is the document; the others are found by buffer URI.
    // The reader receives pointers, so the streams are declared before it and outlive it.
    const GltfReader reader("model.gltf", {{"model.gltf", &document}, {"model.bin", &buffer},
                                           {"animations.bin", &animations}});
    std::vector<float> vertices;
    std::vector<Animation> read;
    gltfToModels(reader, &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &read);
    // Positions come back as a flat list of floats, three for each vertex.
    EXPECT_EQ(vertices.size(), a.models[0].vertices.size() * 3);
    EXPECT_EQ(read.size(), a.animations.size());

    // Without animations there is no second buffer to name.
    const GltfFiles still = avatarGltfFiles("model.bin", "", a.models, a.nodes, a.bones, {});
    EXPECT_TRUE(still.animations.empty());
    EXPECT_EQ(parseJson(still.document)["buffers"].size(), 1u);
}

TEST_F(GltfSave, SingleMeshSaving) {
    const ModelData m = testing::squareModel();
    const cv::Mat texture(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    // The last two flags ask for encryption and for GLB. No buffer path is passed: its name is
    // derived from the document's, model.gltf giving model.bin.
    ASSERT_TRUE(saveModelToGltf(path("model.gltf"), &m.vertices, &m.faces, &m.uvMapping, "", &texture, false, false));
    const Json::Value j = parseJson(readBytes(path("model.gltf")));
    EXPECT_EQ(j["buffers"][0]["uri"].asString(), "model.bin");
    EXPECT_TRUE(doesFileExist(path("model.bin")));
    // A dot in a folder's name is no extension: the buffer stays beside its document.
    createDirectories(path("v1.2"));
    ASSERT_TRUE(saveModelToGltf(path("v1.2/model"), &m.vertices, &m.faces, &m.uvMapping, "", nullptr, false, false));
    EXPECT_EQ(parseJson(readBytes(path("v1.2/model")))["buffers"][0]["uri"].asString(), "model.bin");
    EXPECT_TRUE(doesFileExist(path("v1.2/model.bin")));
    // Cutting the whole path at its last dot would turn v1.2/model into v1.bin, next to the folder
    // instead of inside it.
    EXPECT_FALSE(doesFileExist(path("v1.bin")));
    // j still holds the first document, the one saved with a texture; the v1.2 save had none.
    EXPECT_EQ(j["images"][0]["uri"].asString().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_FALSE(j["meshes"][0]["primitives"][0]["attributes"].isMember("NORMAL"));
    expectValid(path("model.gltf"));

    saveModelToGltf(path("one.glb"), &m.vertices, &m.faces, &m.uvMapping, "", &texture, false, true);
    const testing::GlbParts glb = testing::readGlb(path("one.glb"));
    EXPECT_EQ(glb.json["images"][0]["uri"].asString().rfind("data:image/png;base64,", 0), 0u);
    // Six 4-byte indices, four positions of 12 bytes and four UV pairs of 8 make 24 + 48 + 32 =
    // 104 bytes. The image stays in the JSON as a data URI, so it adds nothing here.
    EXPECT_EQ(glb.binLength, 6u * 4 + 4u * 12 + 4u * 8);  // geometry only
    expectValid(path("one.glb"));

    testing::LogCapture log;
    // Without a UV mapping the save logs an error and writes no file; it doesn't raise a failed
    // check as the avatar saver does.
    saveModelToGltf(path("none.gltf"), &m.vertices, &m.faces, nullptr, "", nullptr, true, false);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Unable to save model in GLTF. Some data is undefined!"), 1);
    EXPECT_FALSE(doesFileExist(path("none.gltf")));
    // Asking for encryption only produces a warning: the document is still written as plain JSON,
    // which the next parse relies on.
    saveModelToGltf(path("enc.gltf"), &m.vertices, &m.faces, &m.uvMapping, "skin.png", nullptr, true, false);
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Encryption isn't implemented for GLTF"), 1);
    EXPECT_EQ(parseJson(readBytes(path("enc.gltf")))["images"][0]["uri"].asString(), "skin.png");
}

TEST_F(GltfSave, NonFiniteVerticesAreRefusedInBothForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each case spoils a different component, y, x and z in turn, so a check that looked at a
    // single axis would be caught. The vertex index stays below 3 because vertex 3 is spoiled as
    // well.
    const struct {
        const char* name;
        std::size_t vertex;
        cv::Point3f value;
    } cases[] = {{"NaN", 1, {0.f, nan, 0.f}}, {"infinity", 2, {inf, 0.f, 0.f}}, {"minus infinity", 0, {0.f, 0.f, -inf}}};
    for (const auto& c : cases) {
        for (const bool glb : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (glb ? " in GLB" : " in glTF"));
            ModelData m = testing::squareModel();
            m.vertices[c.vertex] = c.value;
            m.vertices[3] = c.value;  // only the first bad vertex is named
            const std::string file = path(glb ? "bad.glb" : "bad.gltf");
            const std::string message =
                checkMessage([&] { saveModelToGltf(file, &m.vertices, &m.faces, &m.uvMapping, "", nullptr, false, glb); });
            EXPECT_NE(message.find("vertex " + std::to_string(c.vertex) + " is not finite"), std::string::npos)
                << message;
            // bad.bin is the buffer name derived from bad.gltf; neither it nor the document may be
            // left behind by a refused save.
            EXPECT_FALSE(doesFileExist(file) || doesFileExist(path("bad.bin")));
        }
    }
    // Morph targets carry bounds too.
    ModelData m = testing::squareModel();
    GltfDocument doc;
    const int mesh = doc.addMesh(&m.vertices, nullptr, &m.faces, nullptr, "");
    // Taken after the mesh is added, so any growth could come only from the refused morph target.
    // Its data must be checked before a byte is appended.
    const std::size_t before = doc.binaryBuffer.size();
    // One offset for each of the square's four vertices, all zero except the z of vertex 2, which
    // the message has to name.
    std::vector<cv::Point3f> target(4);
    target[2].z = nan;
    EXPECT_NE(checkMessage([&] { doc.addBlendshapes(mesh, {target}, nullptr); }).find("morph target 0 vertex 2"),
              std::string::npos);
    EXPECT_EQ(doc.binaryBuffer.size(), before);
}

}  // namespace
}  // namespace velkora
