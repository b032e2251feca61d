/*
 * Exports a small tube avatar through exportAvatar and reads the results back from disk, as folder
 * listings, parsed glTF, raw floats or the output of external tools. The fixture's prepared
 * function builds the avatar and its exported function writes it to a named subfolder of the
 * scratch folder, so one test can compare several exports side by side. Tests that need blender or
 * assimp are skipped when the command is not there. The last tests cover names and writes that go
 * wrong, through the captured log and the text of the failed check.
 */
#include "velkora/pipeline/export_avatar.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "avatar_fixtures.h"
#include "export_test_support.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/core/testing/write_failures.h"
#include "velkora/fbx/model_file_dispatch.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/morph/skeleton.h"
#include "velkora/pipeline/export_preparation.h"
#include "velkora/resources/testing/memory_store.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::filesBelow;
using testing::LogCapture;
using testing::requestFrom;

// As the program exports: library textures are always written.
const char kAllAssets[] = R"("allow_static_files": false, "haircuts": {"list": ["generated"]},
                             "outfits": {"list": ["jacket"]}, "blendshapes": {"list": ["face"]})";

// The members go in front of the shared asset lists, so they must be non-empty, have no trailing
// comma and not repeat a key of kAllAssets. For example "format": "glb" becomes {"format": "glb",
// "allow_static_files": false, ...}.
std::string requestText(const std::string& members) { return "{" + members + ", " + kAllAssets + "}"; }

class Pipeline_ExportAvatar : public testing::ScratchDir {
protected:
    // The exportable tube avatar after the level-of-detail step (no template in the
    // store: the body keeps its faces, split along its UV seam).
    AvatarData prepared() {
        AvatarData avatar = testing::exportableAvatar();
        // This step changes the avatar in place, so the counts the tests take from the returned
        // avatar are those after the seam split, the same ones the files hold.
        selectExportTemplate("0", "", avatar);
        return avatar;
    }
    // Returns the output folder so that callers can append file paths to it. Exports within one
    // test need different names, or the files of one would mix with those of the other.
    std::string exported(const std::string& json, const AvatarData& avatar, const std::string& name = "out") {
        const std::string folder = path(name);
        exportAvatar(requestFrom(json), avatar, folder);
        return folder;
    }
    // No test refers to it by name. As a member it lives for the whole test, through both the
    // preparation and the export.
    testing::MemoryStore store_;
};

TEST_F(Pipeline_ExportAvatar, WritesTheLayoutOfEachFormat) {
    struct Case {
        const char* format;
        std::vector<std::string> files;
    };
    // The first three formats hold the haircut, the outfit and the blendshapes inside the avatar's
    // own model file, so only the avatar folder appears. The ply and obj formats give each asset
    // its own folder and each blendshape target its own file.
    const std::vector<Case> cases = {
        {"gltf",
         {"avatar/animations.bin", "avatar/generated.png", "avatar/jacket.png", "avatar/model.bin", "avatar/model.gltf",
          "avatar/model.jpg", "avatar/model.json"}},
        {"glb", {"avatar/generated.png", "avatar/jacket.png", "avatar/model.glb", "avatar/model.jpg", "avatar/model.json"}},
        {"fbx", {"avatar/generated.png", "avatar/jacket.png", "avatar/model.fbx", "avatar/model.jpg", "avatar/model.json"}},
        {"ply",
         {"avatar/model.jpg", "avatar/model.json", "avatar/model.ply", "face/blink.ply", "face/jaw.ply", "face/smile.ply",
          "generated/generated.png", "generated/model.ply", "jacket/jacket.png", "jacket/model.ply"}},
        {"obj",
         {"avatar/model.jpg", "avatar/model.json", "avatar/model.mtl", "avatar/model.obj", "face/blink.obj",
          "face/jaw.obj", "face/smile.obj", "generated/generated.png", "generated/model.mtl", "generated/model.obj",
          "jacket/jacket.png", "jacket/model.mtl", "jacket/model.obj"}},
        // No mesh writer: textures, model information and raw blendshape offsets only.
        {"bin",
         {"avatar/model.jpg", "avatar/model.json", "face/blink.bin", "face/jaw.bin", "face/smile.bin",
          "generated/generated.png", "jacket/jacket.png"}},
    };
    const AvatarData avatar = prepared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string folder =
            exported(requestText(std::string("\"format\": \"") + c.format + "\""), avatar, c.format);
        // The whole list is compared, in alphabetical order, so an unexpected extra file fails the
        // test just as a missing one does.
        EXPECT_EQ(filesBelow(folder), c.files);
    }
}

TEST_F(Pipeline_ExportAvatar, ValidatorAcceptsTheGltfAndGlb) {
    const AvatarData avatar = prepared();
    for (const char* format : {"gltf", "glb"}) {
        SCOPED_TRACE(format);
        // The values are JSON literals pasted into the request, and they also go into the folder
        // name, which keeps the four exports apart.
        for (const char* textures : {"false", "true"}) {
            const std::string name = std::string(format) + "_" + textures;
            const std::string folder = exported(
                requestText(std::string("\"format\": \"") + format + "\", \"embed_textures\": " + textures +
                            ", \"additional_textures\": [\"normal_map\"]"),
                avatar, name);
            const Json::Value report = testing::validateGltf(folder + "/avatar/model." + format);
            // A null report leaves nothing to judge, so the test ends here without failing and the
            // checks further down do not run either.
            if (report.isNull()) return;
            EXPECT_EQ(report["errors"].asInt(), 0) << textures << "\n" << testing::validatorMessages(report);
        }
    }
    // Assets apart carry the skeleton without the body's node.
    const std::string apart = exported(
        R"({"allow_static_files": false, "haircuts": {"list": ["generated"], "embed": false},
            "outfits": {"list": ["jacket"], "embed": false, "format": "glb"}})",
        avatar, "apart");
    for (const char* file : {"/generated/model.gltf", "/jacket/model.glb"}) {
        SCOPED_TRACE(file);
        const Json::Value report = testing::validateGltf(apart + file);
        if (report.isNull()) return;
        EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
    }
    const Json::Value json = testing::parseJson(testing::readBytes(apart + "/generated/model.gltf"));
    // Nodes 0 and 1 are the joints the skin lists, so the asset's own node comes third, and its
    // mesh is the first one in the document.
    ASSERT_EQ(json["nodes"].size(), 3u);
    EXPECT_EQ(json["nodes"][2]["name"].asString(), "haircut_generated");
    EXPECT_EQ(json["nodes"][2]["mesh"].asInt(), 0);
    EXPECT_EQ(json["skins"][0]["joints"], testing::parseJson("[0, 1]"));
}

TEST_F(Pipeline_ExportAvatar, BlenderReadsTheFbxWithEveryPart) {
    if (!testing::haveCommand("blender")) GTEST_SKIP() << "blender not installed";
    const AvatarData avatar = prepared();
    const std::string folder = exported(requestText(R"("format": "fbx")"), avatar);
    const std::string out = testing::blenderImport(folder + "/avatar/model.fbx");
    // The counts come from the prepared avatar and not from constants, so they follow the vertices
    // added along the seam.
    const std::string bodyCounts =
        std::to_string(avatar.bodyModel.vertices.size()) + " " + std::to_string(avatar.bodyModel.faces.size());
    EXPECT_TRUE(testing::hasLine(out, "MESH body " + bodyCounts + " 1")) << out;
    const ModelData& haircut = avatar.haircuts.at("generated");
    EXPECT_TRUE(testing::hasLine(out, "MESH haircut_generated " + std::to_string(haircut.vertices.size()) + " 4 1"))
        << out;
    EXPECT_TRUE(testing::hasLine(out, "MESH jacket " + std::to_string(avatar.outfits.at("jacket").vertices.size()) +
                                          " 42 1"))
        << out;
    EXPECT_TRUE(testing::hasLine(out, "IMAGE jacket.png 0 8x8")) << out;
    EXPECT_TRUE(testing::hasLine(out, "BONES Hips Head")) << out;
    EXPECT_TRUE(testing::hasLine(out, "SHAPES Basis blink jaw smile")) << out;
    // The newline on each side ties the match to a whole line. The next search has no newline in
    // front because the number of the vertex bound to Head is left open.
    EXPECT_NE(out.find("\nWEIGHT 0 Hips 1.0000\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Head 1.0000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nACTION "), std::string::npos) << out;

    // A haircut apart comes with the skeleton but drawn once: the body's node draws nothing there.
    const std::string apart = exported(
        R"({"format": "fbx", "allow_static_files": false, "haircuts": {"list": ["generated"], "embed": false}})", avatar,
        "apart");
    const std::string haircutOut = testing::blenderImport(apart + "/generated/model.fbx");
    EXPECT_TRUE(testing::hasLine(haircutOut, "BONES Hips Head")) << haircutOut;
    std::size_t meshes = 0;
    // The newline in the pattern restricts the count to lines that begin with MESH, and each
    // search resumes one character after the last hit so that the same line is not found twice.
    for (std::size_t at = haircutOut.find("\nMESH "); at != std::string::npos; at = haircutOut.find("\nMESH ", at + 1))
        ++meshes;
    EXPECT_EQ(meshes, 1u) << haircutOut;
    EXPECT_TRUE(testing::hasLine(haircutOut, "IMAGE generated.png 0 8x8")) << haircutOut;
}

TEST_F(Pipeline_ExportAvatar, AssimpReadsThePlyAndObjFiles) {
    if (!testing::haveCommand("assimp")) GTEST_SKIP() << "assimp not installed";
    const AvatarData avatar = prepared();
    const long bodyFaces = long(avatar.bodyModel.faces.size());
    for (const char* format : {"ply", "obj"}) {
        SCOPED_TRACE(format);
        const std::string folder = exported(requestText(std::string("\"format\": \"") + format + "\""), avatar, format);
        const std::string ext = std::string(".") + format;
        const testing::AssimpCounts body = testing::assimpCounts(folder + "/avatar/model" + ext);
        EXPECT_EQ(body.faces, bodyFaces);
        // An importer may split vertices whose corners differ in texture coordinates or normals,
        // so only a lower bound holds for vertices, while the face counts must match exactly.
        EXPECT_GE(body.vertices, long(avatar.bodyModel.vertices.size()));
        EXPECT_EQ(testing::assimpCounts(folder + "/generated/model" + ext).faces, 4);
        EXPECT_EQ(testing::assimpCounts(folder + "/jacket/model" + ext).faces, bodyFaces);
    }
}

// Positions, joint translations and morph offsets of an exported glTF.
struct GltfScene {
    // Flat coordinates, three floats a vertex: the y of vertex 2 is at index 3 * 2 + 1 = 7.
    std::vector<float> vertices;
    // One flat list of offsets for each morph target.
    std::vector<std::vector<float>> targets;
    std::vector<NodeData> nodes;
};

GltfScene readScene(const std::string& path) {
    GltfScene scene;
    const GltfReader reader(path);
    // The outputs are told apart by position alone. The ones passed as null are those that the
    // tests using this struct do not compare.
    gltfToModels(reader, &scene.vertices, nullptr, nullptr, nullptr, &scene.targets, nullptr, nullptr, &scene.nodes,
                 nullptr);
    return scene;
}

// Reads the file as floats in the machine's own byte order, four bytes each, so 24 bytes give six
// values, or two vertices. Bytes left over after the last whole float are dropped, which is why
// the caller checks the file size separately.
std::vector<float> floatsOf(const std::string& path) {
    const std::string bytes = testing::readBytes(path);
    std::vector<float> values(bytes.size() / 4);
    // Copying the bytes avoids reading floats through a character buffer that need not be aligned
    // for them.
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

TEST_F(Pipeline_ExportAvatar, ScaleMultipliesPositionsOffsetsAndJointTranslations) {
    AvatarData avatar = prepared();
    // The body alone: the glTF reader takes one skinned mesh a document.
    const std::string embedded = R"({"format": "gltf", "blendshapes": {"list": ["face"]}})";
    // Same blendshapes, but as raw files of their own, which takes the offsets through a different
    // writer than the glTF targets.
    const std::string apart = R"({"format": "gltf", "blendshapes": {"list": ["face"], "embed": false, "format": "bin"}})";
    const GltfScene unit = readScene(exported(embedded, avatar, "unit") + "/avatar/model.gltf");
    exported(apart, avatar, "unit_apart");
    // The scale is taken from the model information at export time, so changing it here affects
    // only the two exports that follow.
    avatar.modelInfo["scale"] = 2.0;
    const GltfScene twice = readScene(exported(embedded, avatar, "twice") + "/avatar/model.gltf");
    const std::string twiceApart = exported(apart, avatar, "twice_apart");

    ASSERT_EQ(unit.vertices.size(), twice.vertices.size());
    // Doubling a float loses no precision, so the scaled values can be held to a comparison of a
    // few units in the last place.
    for (std::size_t i = 0; i < unit.vertices.size(); ++i) EXPECT_FLOAT_EQ(twice.vertices[i], 2 * unit.vertices[i]);
    ASSERT_EQ(twice.targets.size(), unit.targets.size());
    ASSERT_EQ(twice.targets.size(), 3u);
    for (std::size_t t = 0; t < unit.targets.size(); ++t)
        for (std::size_t i = 0; i < unit.targets[t].size(); ++i)
            EXPECT_FLOAT_EQ(twice.targets[t][i], 2 * unit.targets[t][i]);
    ASSERT_EQ(twice.nodes.size(), unit.nodes.size());
    // The joint lies 1 above its parent before scaling, hence 2 here. The inverse bind pose must
    // scale along with it to -2: if the two did not cancel, skinning would shift vertices even in
    // the rest pose.
    EXPECT_NEAR(twice.nodes[1].pose.tvec.at<double>(1), 2.0, 1e-6);
    EXPECT_NEAR(twice.nodes[1].inverseBindPose.tvec.at<double>(1), -2.0, 1e-6);

    // Raw offsets apart: 12 bytes a vertex, twice as long with scale 2.
    const std::size_t n = avatar.bodyModel.vertices.size();
    for (const std::string& target : testing::kFaceTargets) {
        SCOPED_TRACE(target);
        const std::vector<float> one = floatsOf(path("unit_apart/face/" + target + ".bin"));
        const std::vector<float> two = floatsOf(twiceApart + "/face/" + target + ".bin");
        EXPECT_EQ(testing::readBytes(twiceApart + "/face/" + target + ".bin").size(), 12 * n);
        ASSERT_EQ(one.size(), two.size());
        // Tracks the largest offset because a file full of zeros would pass the doubling check for
        // any scale. The bound after the loop shows that the target really moves something.
        float longest = 0;
        for (std::size_t i = 0; i < one.size(); ++i) {
            EXPECT_NEAR(two[i], 2 * one[i], 1e-6);
            longest = std::max(longest, std::abs(one[i]));
        }
        EXPECT_GT(longest, 0.005f);
    }
}

TEST_F(Pipeline_ExportAvatar, PointCloudsHaveNoFacesAndNoSkin) {
    const AvatarData avatar = prepared();
    const std::string gltf = exported(R"({"format": "gltf", "pointclouds": true})", avatar, "gltf");
    const Json::Value json = testing::parseJson(testing::readBytes(gltf + "/avatar/model.gltf"));
    ASSERT_EQ(json["meshes"].size(), 1u);
    const Json::Value& primitive = json["meshes"][0]["primitives"][0];
    // Without indices and joint attributes the primitive is only a set of points.
    EXPECT_FALSE(primitive.isMember("indices"));
    EXPECT_FALSE(primitive["attributes"].isMember("JOINTS_0"));
    EXPECT_FALSE(primitive["attributes"].isMember("TEXCOORD_0"));
    EXPECT_EQ(json["nodes"].size(), avatar.nodes.size()) << "the nodes stay";
    // In glTF a node with a skin needs a mesh that has joint and weight attributes. Once those are
    // dropped, a skin left on a node would make the document invalid.
    for (const Json::Value& node : json["nodes"]) EXPECT_FALSE(node.isMember("skin"));

    const std::string ply = exported(R"({"format": "ply", "pointclouds": true})", avatar, "ply");
    std::vector<cv::Point3f> vertices;
    std::vector<Face> faces;
    ASSERT_TRUE(loadModel(ply + "/avatar/model.ply", &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr));
    // The cloud keeps one point for each vertex of the prepared body, including those doubled
    // along the seam.
    EXPECT_EQ(vertices.size(), avatar.bodyModel.vertices.size());
    EXPECT_TRUE(faces.empty());
}

TEST_F(Pipeline_ExportAvatar, StaticFormatsAreWrittenInTheCurrentPose) {
    AvatarData avatar = prepared();
    // The head bends forward from its bind pose.
    avatar.nodes[1].pose.rvec = (cv::Mat_<double>(3, 1) << 0.5, 0, 0);
    const std::string folder = exported(R"({"format": "ply"})", avatar);
    std::vector<cv::Point3f> vertices;
    ASSERT_TRUE(loadModel(folder + "/avatar/model.ply", &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    std::vector<cv::Point3f> posed = avatar.bodyModel.vertices;
    // The expected positions come from skinning a copy of the rest vertices in place. The avatar
    // itself keeps its rest pose, which the comparisons below depend on.
    skinVertices(computeSkinningMatrices(avatar.nodes), avatar.bodyModel.links, avatar.bonesData.joints, posed);
    ASSERT_EQ(vertices.size(), posed.size());
    for (std::size_t v = 0; v < posed.size(); ++v) EXPECT_LT(cv::norm(vertices[v] - posed[v]), 1e-5) << v;
    // The rings fill the indices from 0 to kBodyRings * kBodySides - 1, so this index is the first
    // vertex after them.
    const cv::Point3f apex = avatar.bodyModel.vertices[std::size_t(testing::kBodyRings * testing::kBodySides)];
    // If the pose moved nothing, posed and rest positions would be equal and the loop above would
    // pass for an export that ignores the pose.
    EXPECT_GT(cv::norm(posed[std::size_t(testing::kBodyRings * testing::kBodySides)] - apex), 0.1) << "it moved";

    // glTF keeps the rest positions and the skin.
    const GltfScene scene = readScene(exported(R"({"format": "gltf"})", avatar, "gltf") + "/avatar/model.gltf");
    // Index 3 * v + 1 is the y coordinate. The comparison is exact because rest positions are
    // meant to go through unchanged at this scale.
    for (std::size_t v = 0; v < posed.size(); ++v)
        EXPECT_EQ(scene.vertices[3 * v + 1], avatar.bodyModel.vertices[v].y) << v;
}

TEST_F(Pipeline_ExportAvatar, UnsafeNamesAreSkippedAndNestedNamesBecomeSubfolders) {
    AvatarData avatar = prepared();
    avatar.haircuts["styles/generated"] = avatar.haircuts.at("generated");
    avatar.haircuts.at("styles/generated").textureName = "styles/generated.png";
    ExportParameters request;
    request.allow_static_files = false;
    // With nothing embedded, each asset gets a folder made from its name, so a name that leads
    // elsewhere would show up on disk.
    request.haircuts.embed = request.outfits.embed = request.blendshapes.embed = false;
    // Three of these four names are refused, along with one outfit and one blendshape set below,
    // which makes the five warnings counted at the end. The third is refused although
    // "a/../generated" would resolve to a folder inside the output.
    request.haircuts.list = {"../generated", "/generated", "a/../generated", "styles/generated"};
    request.outfits.list = {"..", "jacket"};
    request.blendshapes.list = {"../face", "face"};
    LogCapture log;
    exportAvatar(request, avatar, path("out"));
    // "../generated" would land next to the output folder, so finding "out" alone in the scratch
    // folder shows that nothing was written beside it.
    EXPECT_EQ(testing::folderEntries(dir_), std::vector<std::string>{"out"});
    const std::vector<std::string> files = filesBelow(path("out"));
    // The nested name appears twice in the second path: once as the asset's folder and once more
    // because the texture name has a subfolder of its own.
    for (const char* expected :
         {"styles/generated/model.gltf", "styles/generated/styles/generated.png", "jacket/model.gltf", "face/blink.bin"})
        EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected;
    EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "Ignoring unsafe "), 5) << log.all();
}

TEST_F(Pipeline_ExportAvatar, AnEmbeddedAssetDoesNotTakeAnothersTextureNames) {
    AvatarData avatar = prepared();
    ModelData& haircut = avatar.haircuts["jacket"] = avatar.haircuts.at("generated");
    // Asset name and texture name now both match the outfit's, so with both embedded the two
    // images would go to the same avatar/jacket.png.
    haircut.textureName = "jacket.png";
    ExportParameters request;
    request.allow_static_files = false;
    request.haircuts.list = {"jacket"};
    request.outfits.list = {"jacket"};
    LogCapture log;
    exportAvatar(request, avatar, path("out"));
    EXPECT_EQ(log.count(google::GLOG_WARNING,
                        "Skipping the outfit jacket: the haircut jacket is already written to \"jacket\""),
              1)
        << log.all();
    // Reading the image unchanged keeps its stored channels and depth, which the comparison with
    // the original needs. A maximum difference of 0 then means that all pixels are equal.
    const cv::Mat written = cv::imread(path("out/avatar/jacket.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(cv::norm(written, haircut.texture, cv::NORM_INF), 0.0) << "the haircut's texture, not the outfit's";
    // The scene holds the body and the haircut only.
    const Json::Value document = testing::parseJson(testing::readBytes(path("out/avatar/model.gltf")));
    // One mesh for the body and one for the haircut. A third would mean the outfit was skipped for
    // its texture but still added to the scene.
    EXPECT_EQ(document["meshes"].size(), 2u);
}

TEST_F(Pipeline_ExportAvatar, AFailedWriteFailsTheExportNamingThePath) {
    const AvatarData avatar = prepared();
    // A glTF avatar with ply blendshapes apart lets this one request reach the body texture, the
    // buffer, the model information, the folders and the separate target files.
    const std::string json = R"({"format": "gltf", "allow_static_files": false, "haircuts": {"list": ["generated"]},
        "blendshapes": {"list": ["face"], "embed": false, "format": "ply"}})";
    struct Case {
        const char* name;
        // Runs before the export and prepares the output folder so that one particular write
        // fails.
        std::function<void(const std::string& out)> spoil;
        std::string path;  // the path the failure names, below out
    };
    // These outlive the lambdas that set them, so the file size limit or the read-only state stays
    // in force during the export and ends only at the resets in the loop.
    std::unique_ptr<testing::FileSizeLimit> limit;
    std::unique_ptr<testing::ReadOnlyFolder> readOnly;
    const std::vector<Case> cases = {
        {"body texture on a full disk",
         [](const std::string& out) {
             createDirectories(out + "/avatar");
             // Opening /dev/full succeeds, but writing to it reports a full disk, so the failure
             // comes from the write and not from the open.
             std::filesystem::create_symlink("/dev/full", out + "/avatar/model.jpg");
         },
         "avatar/model.jpg"},
        {"glTF buffer on a full disk",
         [](const std::string& out) {
             createDirectories(out + "/avatar");
             // The buffer is the file that fails, yet the expected message names model.gltf, the
             // document it belongs to.
             std::filesystem::create_symlink("/dev/full", out + "/avatar/model.bin");
         },
         "avatar/model.gltf"},
        {"files cut short", [&](const std::string&) { limit = std::make_unique<testing::FileSizeLimit>(64); },
         "avatar/model.json"},
        {"read-only output folder",
         [&](const std::string& out) {
             createDirectories(out);
             // The folder has to exist before it is made read-only. The first thing to fail is
             // then the creation of the avatar folder inside it.
             readOnly = std::make_unique<testing::ReadOnlyFolder>(out);
         },
         "avatar"},
        {"blendshape folder taken by a file",
         [](const std::string& out) {
             createDirectories(out);
             // A regular file with this name makes it impossible to create the folder for the
             // blendshape set.
             testing::writeBytes(out + "/face", "x");
         },
         "face"},
        {"blendshape target on a full disk",
         [](const std::string& out) {
             createDirectories(out + "/face");
             // Only the jaw target is spoiled, so the message has to name the single file that
             // failed and not just the set's folder.
             std::filesystem::create_symlink("/dev/full", out + "/face/jaw.ply");
         },
         "face/jaw.ply"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the links and files planted by one from disturbing the
        // next.
        const std::string out = path("out" + std::to_string(i));
        c.spoil(out);
        const std::string message = checkMessage([&] { exportAvatar(requestFrom(json), avatar, out); });
        // Both restrictions are lifted before the next case, whose spoil step must be able to
        // create folders and files again.
        limit.reset();
        readOnly.reset();
        EXPECT_NE(message.find(out + "/" + c.path), std::string::npos) << c.name << ": " << message;
    }
    // The links point at the real device. This checks that the export has not replaced it with an
    // ordinary file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(Pipeline_ExportAvatar, UnknownNamesAreWarningsAndTheRestIsWritten) {
    const AvatarData avatar = prepared();
    ExportParameters request;
    request.haircuts.embed = request.outfits.embed = request.blendshapes.embed = false;
    // The unknown name stands before the known one, so the haircut is written only if the export
    // carries on after the warning.
    request.haircuts.list = {"bald", "generated"};
    request.outfits.list = {"coat"};
    request.blendshapes.list = {"sing"};
    request.additional_textures = {"normal_map", "gloss"};
    LogCapture log;
    exportAvatar(request, avatar, path("out"));
    // Each line must appear exactly once. That includes the unknown texture word, although both
    // the body and a separate haircut are exported with the same list of words.
    for (const char* line : {"Unknown haircut: bald", "Unknown outfit: coat", "Unknown blendshapes set: sing",
                             "Unknown texture : gloss"})
        EXPECT_EQ(log.count(google::GLOG_WARNING, line), 1) << line << "\n" << log.all();
    // The unknown outfit and blendshape set leave not even an empty result folder's worth of files
    // behind. The normal map appears for the body only, next to its model.
    EXPECT_EQ(filesBelow(path("out")),
              (std::vector<std::string>{"avatar/animations.bin", "avatar/model.bin", "avatar/model.gltf",
                                        "avatar/model.jpg", "avatar/model.json", "avatar/normal_map.png",
                                        "generated/animations.bin", "generated/generated.png", "generated/model.bin",
                                        "generated/model.gltf"}));
}

}  // namespace
}  // namespace velkora
