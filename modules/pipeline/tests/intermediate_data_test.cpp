/*
 * Saves a small avatar to a folder, loads it back and compares the two, then repeats the load with
 * files removed, cut short or replaced. Two sources feed a load: the folder written by
 * saveIntermediateData, and store_, which holds library haircuts and the target lists of
 * blendshape sets. The tests therefore save first, then edit the folder and fill store_, and load
 * last. Bad entries in a list are logged and skipped, while broken core files or library data that
 * do not fit end in a failed check, whose text checkMessage returns. The last tests cover failing
 * writes and the JSON writer.
 */
#include "velkora/pipeline/intermediate_data.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "avatar_fixtures.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/core/testing/write_failures.h"
#include "velkora/io/blendshapes_io.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/pipeline/write_json_file.h"
#include "velkora/resources/testing/memory_store.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::LogCapture;
using testing::readBytes;
using testing::writeBytes;

// The position of a name here is also its index in targetOffsets, so the two must be kept in step.
const std::vector<std::string> kTargets = {"blink", "jaw", "smile"};

// Offsets of target t: vertex v moves (t + 1) millimetres along x, v along y.
std::vector<std::vector<cv::Point3f>> targetOffsets(std::size_t vertices) {
    // Every target gets its own x and every vertex its own y, so swapped targets or shifted
    // vertices show up. For example, "smile" (t = 2) moves vertex 5 by (0.003, 0.0005, 0).
    std::vector<std::vector<cv::Point3f>> offsets(kTargets.size());
    for (std::size_t t = 0; t < offsets.size(); ++t)
        for (std::size_t v = 0; v < vertices; ++v) offsets[t].emplace_back(0.001f * (t + 1), 0.0001f * v, 0.f);
    return offsets;
}

// The PLY writer takes a path, so the bytes go through a scratch file before a test puts them in
// store_. EXPECT is used because the fatal ASSERT macros do not compile in a function that returns
// a value.
std::string plyBytes(const std::string& scratchPath, const ModelData& m) {
    EXPECT_TRUE(plintor::saveModelToBinPLY(scratchPath, &m.vertices, nullptr, &m.faces, &m.uvMapping, "texture.png",
                                           nullptr, nullptr, nullptr, 1, false));
    return readBytes(scratchPath);
}

// PNG is lossless, which lets the tests demand a pixel difference of exactly 0 after decoding.
std::string pngBytes(const cv::Mat& image) {
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".png", image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

class Pipeline_IntermediateData : public testing::ScratchDir {
protected:
    // Returns the same folder path on each call within a test, so a test that saves repeatedly has
    // to clear the folder in between.
    std::string saved() {
        const std::string folder = path("data");
        saveIntermediateData(testing::tubeAvatar(), folder);
        return folder;
    }
    testing::MemoryStore store_;
};

TEST_F(Pipeline_IntermediateData, SaveThenLoadKeepsTheAvatar) {
    const AvatarData original = testing::tubeAvatar();
    const std::string folder = saved();
    const std::size_t n = original.bodyModel.vertices.size();
    // A blendshape set beside the data, named with a library folder part.
    ASSERT_TRUE(saveBlendshapes(folder + "/sets/face", kTargets, targetOffsets(n), 0.f));
    // The list maps a set name to a folder relative to the data folder. The target names are not
    // in it: they come from list.txt in store_, under the set's full name.
    writeBytes(folder + "/blendshapes.json", R"({"expressions/face": "sets/face"})");
    // The order differs from kTargets and both a space and a newline separate names, so the load
    // must split on either and match targets by name, not by position.
    store_.put("blendshapes/expressions/face/list.txt", "smile blink\njaw\n");

    const Json::Value report = testing::validateGltf(folder + "/model.gltf");
    // The error count is checked only if the validator gave a report; a null one leaves the rest
    // of the test running.
    if (!report.isNull()) {
        EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
    }

    AvatarData loaded;
    loadIntermediateData(loaded, folder);
    const ModelData& body = loaded.bodyModel;
    EXPECT_EQ(body.vertices, original.bodyModel.vertices);
    EXPECT_EQ(body.faces, original.bodyModel.faces);
    ASSERT_EQ(body.uvMapping.size(), original.bodyModel.uvMapping.size());
    // UVs are compared with a tolerance, unlike the positions above. Rounding a value between 0
    // and 1 to single precision shifts it by about 3e-8 at most, which stays below 1e-7.
    for (std::size_t f = 0; f < body.uvMapping.size(); ++f)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_LT(cv::norm(body.uvMapping[f][k] - original.bodyModel.uvMapping[f][k]), 1e-7) << f;
    // A load leaves the normals empty, so code that needs them has to compute them afterwards.
    EXPECT_TRUE(body.normals.empty());
    EXPECT_EQ(body.textureName, "model.jpg");
    // The body texture is a JPEG: the loaded image is the file's, close to the original.
    ASSERT_EQ(body.texture.size(), original.bodyModel.texture.size());
    EXPECT_EQ(cv::norm(body.texture, cv::imread(folder + "/model.jpg"), cv::NORM_INF), 0.0);
    // NORM_L1 adds up all channels while total() counts pixels. With three channels, 6.0 therefore
    // allows a mean error of 2 grey levels per channel.
    EXPECT_LT(cv::norm(body.texture, original.bodyModel.texture, cv::NORM_L1) / body.texture.total(), 6.0);
    // Unlike the body texture, the normal map is stored as PNG and must come back without any
    // pixel changed.
    ASSERT_EQ(body.additionalTextures.count("normal_map.png"), 1u);
    EXPECT_EQ(cv::norm(body.additionalTextures.at("normal_map.png"),
                       original.bodyModel.additionalTextures.at("normal_map.png"), cv::NORM_INF),
              0.0);

    // The links move into the body; the skeleton comes back whole.
    ASSERT_EQ(body.links.size(), n);
    // Joints and weights must match exactly, and the loop relies on four link slots per vertex on
    // both sides.
    for (std::size_t v = 0; v < n; ++v)
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(body.links[v][k].joint, original.bodyModel.links[v][k].joint);
            EXPECT_EQ(body.links[v][k].weight, original.bodyModel.links[v][k].weight);
        }
    EXPECT_TRUE(loaded.bonesData.links.empty());
    EXPECT_EQ(loaded.bonesData.joints, original.bonesData.joints);
    ASSERT_EQ(loaded.nodes.size(), original.nodes.size());
    for (std::size_t i = 0; i < loaded.nodes.size(); ++i) {
        EXPECT_EQ(loaded.nodes[i].name, original.nodes[i].name);
        EXPECT_EQ(loaded.nodes[i].children, original.nodes[i].children);
        EXPECT_EQ(loaded.nodes[i].isJoint, original.nodes[i].isJoint);
        EXPECT_EQ(loaded.nodes[i].mesh, original.nodes[i].mesh);
        // Names, children and flags match exactly, but the translations get a small tolerance for
        // rounding.
        EXPECT_LT(cv::norm(loaded.nodes[i].pose.tvec - original.nodes[i].pose.tvec), 1e-6);
        EXPECT_LT(cv::norm(loaded.nodes[i].inverseBindPose.tvec - original.nodes[i].inverseBindPose.tvec), 1e-6);
    }

    // The generated haircut comes back through generated.ply and the PNG it names.
    ASSERT_EQ(loaded.haircuts.size(), 1u);
    const ModelData& haircut = loaded.haircuts.at("generated");
    EXPECT_EQ(haircut.vertices, original.haircuts.at("generated").vertices);
    EXPECT_EQ(haircut.faces, original.haircuts.at("generated").faces);
    EXPECT_EQ(cv::norm(haircut.texture, original.haircuts.at("generated").texture, cv::NORM_INF), 0.0);

    // The set is keyed by its whole name, each target by its listed name.
    ASSERT_EQ(body.blendshapes.size(), 1u);
    const BlendshapeSet& set = body.blendshapes.at("expressions/face");
    const auto offsets = targetOffsets(n);
    for (std::size_t t = 0; t < kTargets.size(); ++t) EXPECT_EQ(set.at(kTargets[t]), offsets[t]) << kTargets[t];

    EXPECT_EQ(loaded.modelInfo, original.modelInfo);
    const std::string again = path("again");
    // Saving what was loaded must give the same model.json byte for byte, so the model information
    // does not drift over repeated cycles. It also shows that a loaded avatar is accepted by the
    // save, which wants exactly one haircut.
    saveIntermediateData(loaded, again);
    EXPECT_EQ(readBytes(again + "/model.json"), readBytes(folder + "/model.json"));
}

TEST_F(Pipeline_IntermediateData, WithoutTheGltfTheBodyIsOneUnskinnedHeadNode) {
    const std::string folder = saved();
    // The skeleton and the links come from model.gltf, while the mesh comes from model.ply.
    // Removing only the former must give a usable static body instead of a failed check.
    std::remove((folder + "/model.gltf").c_str());
    AvatarData loaded;
    loadIntermediateData(loaded, folder);
    ASSERT_EQ(loaded.nodes.size(), 1u);
    const NodeData& head = loaded.nodes[0];
    EXPECT_EQ(head.name, "Head");
    EXPECT_EQ(head.mesh, 0);
    // A skin of -1 marks the node as unskinned, which fits the empty links and joints checked
    // below.
    EXPECT_EQ(head.skin, -1);
    EXPECT_FALSE(head.isJoint);
    EXPECT_TRUE(head.pose.isIdentity(1e-12) && head.inverseBindPose.isIdentity(1e-12));
    EXPECT_EQ(head.scale, cv::Point3f(1, 1, 1));
    EXPECT_TRUE(loaded.bodyModel.links.empty() && loaded.bonesData.joints.empty());
}

TEST_F(Pipeline_IntermediateData, HaircutListReadsLibraryAndOwnHaircuts) {
    const std::string folder = saved();
    const ModelData library = testing::capHaircut();
    // A library haircut consists of mesh.ply and texture.png under its name. The file named in
    // haircuts.json then supplies only the fitted positions.
    store_.put("haircuts/short/bob/mesh.ply", plyBytes(path("library.ply"), library));
    store_.put("haircuts/short/bob/texture.png", pngBytes(library.texture));
    ModelData fitted = library;
    // The shift of 0.1 tells fitted positions from library ones. The fitted file is also written
    // without UVs or a texture, so those can reach the result only from the library.
    for (auto& v : fitted.vertices) v.y += 0.1f;
    fitted.uvMapping.clear();
    ASSERT_TRUE(plintor::saveModelToBinPLY(folder + "/fitted.ply", &fitted.vertices, nullptr, &fitted.faces, nullptr,
                                           "", nullptr, nullptr, nullptr, 1, false));
    const std::string generated = readBytes(folder + "/generated.ply");
    // Dropping the last 7 bytes leaves the final record incomplete. For a listed haircut this is
    // logged and the entry skipped, whereas a model.ply cut short fails a check.
    writeBytes(folder + "/cut.ply", generated.substr(0, generated.size() - 7));
    // "own" has no library entry, so its file is used by itself. The two names with ".." point to
    // fitted.ply, which exists, so it is the name that gets them refused. Values that are not
    // strings, 7 and [1], add no haircut.
    writeBytes(folder + "/haircuts.json", R"({"short/bob": "fitted.ply", "own": "generated.ply", "cut": "cut.ply",
        "missing": "nope.ply", "../escape": "fitted.ply", "x/..": "fitted.ply", "number": 7, "list": [1]})");

    LogCapture log;
    AvatarData loaded;
    loadIntermediateData(loaded, folder);

    // With a list, generated.ply is read only when the list names it.
    std::vector<std::string> names;
    for (const auto& entry : loaded.haircuts) names.push_back(entry.first);
    // Five kinds of bad entry stand in the same list, and none of them may stop the two good ones
    // from loading.
    EXPECT_EQ(names, (std::vector<std::string>{"own", "short/bob"}));
    const ModelData& bob = loaded.haircuts.at("short/bob");
    EXPECT_EQ(bob.vertices, fitted.vertices) << "the fitted positions";
    EXPECT_EQ(bob.faces, library.faces);
    EXPECT_EQ(bob.uvMapping.size(), library.uvMapping.size()) << "the library's UVs";
    EXPECT_EQ(cv::norm(bob.texture, library.texture, cv::NORM_INF), 0.0);
    EXPECT_EQ(loaded.haircuts.at("own").vertices, testing::capHaircut().vertices);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong path: " + folder + "/nope.ply"), 1) << log.all();
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Cannot read the haircut cut from " + folder + "/cut.ply"), 1)
        << log.all();
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Ignoring unsafe haircut name \"../escape\""), 1) << log.all();
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Ignoring unsafe haircut name \"x/..\""), 1) << log.all();
}

TEST_F(Pipeline_IntermediateData, BlendshapeListSkipsMissingFoldersAndUnsafeNames) {
    const std::string folder = saved();
    writeBytes(folder + "/blendshapes.json", R"({"gone": "sets/gone", "../up": "sets", "": "sets"})");
    // The folder "sets" exists, so the two entries pointing to it are refused for their names and
    // not for a missing path. Only "sets/gone" is reported as a wrong path.
    createDirectories(folder + "/sets");
    LogCapture log;
    AvatarData loaded;
    loadIntermediateData(loaded, folder);
    EXPECT_TRUE(loaded.bodyModel.blendshapes.empty());
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong path: " + folder + "/sets/gone"), 1) << log.all();
    EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "Ignoring unsafe blendshape set name"), 2) << log.all();
}

TEST_F(Pipeline_IntermediateData, BrokenFolderContentsFailChecks) {
    // One way to damage a freshly saved folder, with the start of the check message that loading
    // it must then give. Only a prefix is compared, so text that follows it may vary.
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> spoil;
        std::string message;  // prefix of the check message
    };
    const std::size_t n = testing::tubeBody().vertices.size();
    const ModelData library = testing::capHaircut();
    const std::vector<Case> cases = {
        {"no model.ply", [](const std::string& f) { std::remove((f + "/model.ply").c_str()); },
         "Check failed: !avatarData.bodyModel.vertices.empty() "},
        {"model.ply cut short",
         [](const std::string& f) {
             // Texture coordinates are the last data in the file, so losing 10 bytes ends the body
             // inside them, as the expected message says.
             const std::string bytes = readBytes(f + "/model.ply");
             writeBytes(f + "/model.ply", bytes.substr(0, bytes.size() - 10));
         },
         "Check failed: n <= left() PLY body ends inside texture coordinates"},
        {"model.gltf does not parse", [](const std::string& f) { writeBytes(f + "/model.gltf", "{"); },
         "Check failed: reader.parsed "},
        {"haircut list does not parse", [](const std::string& f) { writeBytes(f + "/haircuts.json", "{\"a\": "); },
         "Check failed: isParsingSuccessful "},
        {"blendshape list does not parse", [](const std::string& f) { writeBytes(f + "/blendshapes.json", "[1,"); },
         "Check failed: isParsingSuccessful "},
        {"model information does not parse", [](const std::string& f) { writeBytes(f + "/model.json", "{]"); },
         "Check failed: isParsingSuccessful "},
        {"library haircut without texture",
         [&](const std::string& f) {
             // Once the store has a mesh for a name, the texture is required too. The entries put
             // in store_ stay there for later cases, which is why each case uses a name of its
             // own.
             store_.put("haircuts/bald/mesh.ply", plyBytes(path("bald.ply"), library));
             writeBytes(f + "/haircuts.json", R"({"bald": "generated.ply"})");
         },
         "Check failed: haircutTextureResource->good() "},
        {"library haircut of another vertex count",
         [&](const std::string& f) {
             ModelData more = library;
             // The cap has 5 vertices and the library copy gets a sixth that no face uses.
             // generated.ply still has 5, hence "5 vs. 6" in the message.
             more.vertices.push_back({0, 0, 0});
             store_.put("haircuts/big/mesh.ply", plyBytes(path("big.ply"), more));
             store_.put("haircuts/big/texture.png", pngBytes(library.texture));
             writeBytes(f + "/haircuts.json", R"({"big": "generated.ply"})");
         },
         "Check failed: haircut.vertices.size() == vertices.size() (5 vs. 6) "},
        {"blendshape set without target list",
         [&](const std::string& f) {
             // The target files themselves are correct here; only list.txt is absent from store_,
             // so no target names are found. A failing ASSERT would leave just this lambda, not
             // the whole test.
             ASSERT_TRUE(saveBlendshapes(f + "/set", kTargets, targetOffsets(n), 0.f));
             writeBytes(f + "/blendshapes.json", R"({"unlisted": "set"})");
         },
         "Check failed: !blendshapesNames.empty() "},
        {"blendshape target of another vertex count",
         [&](const std::string& f) {
             // The loader derives the expected file size from the body's vertex count at 12 bytes
             // per vertex, three floats. The body has 25 vertices, so 300 bytes are expected, and
             // 24 offsets give 288.
             ASSERT_TRUE(saveBlendshapes(f + "/set", kTargets, targetOffsets(n - 1), 0.f));
             writeBytes(f + "/blendshapes.json", R"({"short": "set"})");
             store_.put("blendshapes/short/list.txt", "blink jaw smile");
         },
         "Check failed: filesize(path.c_str()) == expectedFileSize (288 vs. 300) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = saved();
        c.spoil(folder);
        AvatarData loaded;
        const std::string message = checkMessage([&] { loadIntermediateData(loaded, folder); });
        // An empty message, meaning that no check failed, also differs from the prefix and so
        // fails the case.
        EXPECT_EQ(message.compare(0, c.message.size(), c.message), 0) << message;
        // All cases share one folder path, so a list or set left behind by one could change the
        // outcome of the next.
        removeDirectoryRecursive(folder, true);
    }
}

TEST_F(Pipeline_IntermediateData, SaveRefusesMoreThanOneHaircut) {
    AvatarData avatar = testing::tubeAvatar();
    // The fixture already holds the haircut "generated", so this makes two. The check asks for
    // exactly one, which rules out an avatar without haircuts as well.
    avatar.haircuts["second"] = testing::capHaircut();
    EXPECT_EQ(checkMessage([&] { saveIntermediateData(avatar, path("two")); }),
              "Check failed: avatarData.haircuts.size() == 1 ");
}

TEST_F(Pipeline_IntermediateData, EveryFailedWriteFailsTheSaveAndLeavesNoFile) {
    testing::expectEveryWriteFailureReported(
        dir_, "model.gltf",
        {"model.bin", "model.ply", "model.jpg", "normal_map.png", "generated.ply", "generated.png", "model.json"},
        [](const std::string& folder) {
            // The callback reports success as true, and a save succeeded if no check message came
            // back.
            return checkMessage([&] { saveIntermediateData(testing::tubeAvatar(), folder); }).empty();
        });
}

TEST_F(Pipeline_IntermediateData, SaveIntoAReadOnlyFolderNamesThePath) {
    const std::string folder = path("locked");
    createDirectories(folder);
    std::string message;
    {
        // The guard covers only the save; the message and the folder's entries are examined after
        // it has gone out of scope.
        testing::ReadOnlyFolder readOnly(folder);
        message = checkMessage([&] { saveIntermediateData(testing::tubeAvatar(), folder); });
    }
    // The message names model.gltf, so the failure is already reported for that file, and nothing
    // else may be left in the folder.
    EXPECT_NE(message.find(folder + "/model.gltf"), std::string::npos) << message;
    EXPECT_TRUE(testing::folderEntries(folder).empty());
}

TEST_F(Pipeline_IntermediateData, WriteJsonFileWritesOnlyValuesWithContent) {
    // Null, [] and {} count as having no content: the call returns true but creates no file. A
    // true result therefore does not mean that the file exists.
    for (const Json::Value& empty : {Json::Value(), Json::Value(Json::arrayValue), Json::Value(Json::objectValue)}) {
        EXPECT_TRUE(writeJsonFile(path("empty.json"), empty));
        EXPECT_FALSE(doesFileExist(path("empty.json")));
    }
    Json::Value value;
    value["b"] = 1;
    value["a"]["c"] = "x";
    ASSERT_TRUE(writeJsonFile(path("v.json"), value));
    // "b" is set first but "a" is written first, because Json::Value keeps object keys sorted. The
    // exact text also pins the three-space indent and the final newline.
    EXPECT_EQ(readBytes(path("v.json")), "{\n   \"a\" : {\n      \"c\" : \"x\"\n   },\n   \"b\" : 1\n}\n");

    // Not finite anywhere in the tree: null, never a number that reads back as one.
    Json::Value numbers;
    numbers["nan"] = std::nan("");
    numbers["list"].append(INFINITY);
    numbers["list"].append(-INFINITY);
    numbers["list"].append(2.5);
    numbers["deep"]["scale"] = INFINITY;
    ASSERT_TRUE(writeJsonFile(path("n.json"), numbers));
    // Both sides are parsed before comparing, so only the values count and not the layout. The
    // finite 2.5 must survive between its replaced neighbours.
    EXPECT_EQ(testing::parseJson(readBytes(path("n.json"))),
              testing::parseJson(R"({"deep": {"scale": null}, "list": [null, null, 2.5], "nan": null})"));

    LogCapture log;
    // Missing parent folders are not created. The failure is returned as false and logged, and it
    // is up to the caller to turn it into a failed check.
    EXPECT_FALSE(writeJsonFile(path("no/such/folder.json"), value));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Cannot open the file for writing: " + path("no/such/folder.json")), 1);
}

}  // namespace
}  // namespace velkora
