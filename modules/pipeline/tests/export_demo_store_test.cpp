// The intermediate data and the export on the demo store the build writes: its
// mannequin body and skeleton, library haircuts, outfits and blendshape set.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_test_support.h"
#include "stage_test_support.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/fbx/model_file_dispatch.h"
#include "velkora/io/blendshapes_io.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/pipeline/export_avatar.h"
#include "velkora/pipeline/export_preparation.h"
#include "velkora/pipeline/intermediate_data.h"
#include "velkora/pipeline/model_data_handover.h"
#include "velkora/resources/decode_image_resource.h"

namespace velkora {
namespace {

using testing::filesBelow;
using testing::LogCapture;
using testing::requestFrom;

// The word FORMAT is a slot that assetsRequest fills. The haircut "generated" is already on the
// demo avatar, while long_bob has to come from the library, so one request covers both origins.
// The colour is named per channel with three distinct values, which lets a test notice swapped
// channels.
const char kAssetsRequest[] = R"({"format": "FORMAT", "allow_static_files": false,
    "haircuts": {"list": ["generated", "long_bob"], "color": {"blue": 40, "green": 140, "red": 200}},
    "outfits": {"list": ["outfit_shirt", "outfit_trousers"]},
    "blendshapes": {"list": ["face_expressions"]}})";

// Fills the slot in a copy of the request. The search is case-sensitive, so it passes over the key
// "format" and finds the upper-case word; the 6 is the length of that word. Were the slot missing,
// find would return npos and replace would throw std::out_of_range.
std::string assetsRequest(const std::string& format) {
    std::string text = kAssetsRequest;
    text.replace(text.find("FORMAT"), 6, format);
    return text;
}

// Gives each test the demo store of the base fixture plus a scratch folder of its own. Tests that
// change store files do so through an AlteredStore over manager_, declared before the assets are
// prepared so that the preparation reads the changed data.
class Pipeline_DemoStoreExport : public testing::DemoStoreTest {
protected:
    // The base fixture is set up first. The scratch folder is then emptied as well as created,
    // because the tests compare complete file listings and a leftover from an aborted run would
    // show up as an extra file.
    void SetUp() override {
        testing::DemoStoreTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together make the folder unique, so tests running in separate
        // processes do not delete each other's output.
        dir_ = joinPath(VELKORA_BINARY_DIR, "pipeline_scratch", std::string(info->test_suite_name()) + "_" + info->name());
        if (doesDirectoryExist(dir_)) removeDirectoryRecursive(dir_, true);
        createDirectories(dir_);
    }
    // Undoes SetUp in reverse order: the scratch folder goes first, then the base fixture.
    void TearDown() override {
        removeDirectoryRecursive(dir_, true);
        testing::DemoStoreTest::TearDown();
    }
    // Joins the name to the scratch folder without creating anything; the code that writes there
    // has to make its own subfolders.
    std::string path(const std::string& name) const { return joinPath(dir_, name); }

    // The avatar as the finishing stage leaves it, on the subtype's template: the body
    // with its texture and links, the skeleton and its animation, and a generated
    // haircut (the library's crop as the worker would have fitted it).
    static AvatarData demoAvatar(const std::string& subtype = "female") {
        AvatarData avatar;
        Mesh mesh;
        const std::string folder = joinPath("templates", subtype);
        // The template call fills three things at once: the mesh, the bones with their links, and
        // the node tree. The gender argument stays female for the "mobile" subtype too; the folder
        // is what differs.
        loadFullBodyTemplate(folder, mesh, avatar.bonesData, avatar.nodes, {}, BODY_GENDER_FEMALE);
        moveMeshIntoModelData(avatar.bodyModel, mesh);
        avatar.bodyModel.textureName = "model.jpg";
        // The links move from the bones to the body, and the copy in bonesData is emptied. A test
        // that saves the avatar must put them back first, since the save reads them from
        // bonesData.
        avatar.bodyModel.links = avatar.bonesData.links;
        avatar.bonesData.links.clear();
        avatar.modelInfo["pipeline_subtype"] = subtype;
        avatar.modelInfo["gender"] = "female";

        // The three resources are held in local variables because the reader below receives plain
        // pointers to their streams. They must stay alive until gltfToModels has finished reading.
        ResourceManager& store = *ResourceManager::getInstance();
        auto gltf = store.getResource(joinPath(folder, "skeleton.gltf"));
        auto bin = store.getResource(joinPath(folder, "skeleton.bin"));
        auto animations = store.getResource(joinPath(folder, "animations.bin"));
        const GltfReader reader("skeleton.gltf", {{"skeleton.gltf", &gltf->stream()},
                                                  {"skeleton.bin", &bin->stream()},
                                                  {"animations.bin", &animations->stream()}});
        // Just the animations are taken from the glTF; the null outputs leave the body, bones and
        // nodes as the template call filled them.
        gltfToModels(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &avatar.animations);

        // Indexing the map creates the entry, and the reference then fills it in place.
        ModelData& haircut = avatar.haircuts["generated"];
        auto crop = store.getResource("haircuts/short_crop/mesh.ply");
        // Vertices, faces and UVs are read and the other outputs are declined. The haircut
        // therefore has no links and no texture name at this point, although the exports below
        // expect a generated.png.
        plintor::loadModelFromBinPLY(crop->stream(), &haircut.vertices, nullptr, &haircut.faces, &haircut.uvMapping,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        auto texture = store.getResource("haircuts/short_crop/texture.png");
        haircut.texture = decodeImageResource(*texture);
        return avatar;
    }

    std::string dir_;
};

// Saves an avatar, adds a blendshape set next to it on disk, loads the folder into an empty avatar
// and compares the two.
TEST_F(Pipeline_DemoStoreExport, IntermediateDataKeepsTheStoreBody) {
    AvatarData avatar = demoAvatar();
    // The pipeline leaves the links in both places; the save writes them from bonesData.
    avatar.bonesData.links = avatar.bodyModel.links;
    const std::string folder = path("data");
    saveIntermediateData(avatar, folder);
    // A null report means there is no verdict to check, so the test goes on without one; otherwise
    // the validator has to report zero errors.
    const Json::Value report = testing::validateGltf(folder + "/model.gltf");
    if (!report.isNull()) {
        EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
    }

    // A set beside the data, as an earlier export wrote it.
    AvatarData withSet = avatar;
    ExportParameters request;
    // The set is computed on the copy. The original avatar stays free of blendshapes and remains
    // the reference for the comparisons after loading.
    request.blendshapes.list = {"face_expressions"};
    prepareExportAssets(request, withSet);
    const BlendshapeSet& set = withSet.bodyModel.blendshapes.at("face_expressions");
    std::vector<std::string> names;
    std::vector<std::vector<cv::Point3f>> targets;
    // Both lists are filled in the same pass, so names[i] belongs to targets[i]; saveBlendshapes
    // gets them as two parallel lists.
    for (const auto& [name, offsets] : set) {
        names.push_back(name);
        targets.push_back(offsets);
    }
    ASSERT_TRUE(saveBlendshapes(folder + "/sets/expressions", names, targets, 0.f));
    // The index maps a set name to a path relative to the data folder. It matches the path the set
    // was just saved under, and the name differs from the last path part on purpose of the lookup:
    // "face_expressions" is found in sets/expressions.
    testing::writeBytes(folder + "/blendshapes.json", R"({"face_expressions": "sets/expressions"})");

    AvatarData loaded;
    loadIntermediateData(loaded, folder);
    // Positions are compared for exact equality, not within a tolerance, so the saved format has
    // to keep the floats bit for bit in value.
    EXPECT_EQ(loaded.bodyModel.vertices, avatar.bodyModel.vertices);
    EXPECT_EQ(loaded.bodyModel.faces, avatar.bodyModel.faces);
    // An assertion, because the loop below indexes both link lists with the same v and would run
    // out of range if their sizes differed.
    ASSERT_EQ(loaded.bodyModel.links.size(), avatar.bodyModel.links.size());
    // Samples the vertices 0, 97, 194 and so on, with four influences per vertex, to keep the
    // number of checks small on a full body.
    for (std::size_t v = 0; v < loaded.bodyModel.links.size(); v += 97)
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(loaded.bodyModel.links[v][k].joint, avatar.bodyModel.links[v][k].joint);
            EXPECT_EQ(loaded.bodyModel.links[v][k].weight, avatar.bodyModel.links[v][k].weight);
        }
    ASSERT_EQ(loaded.nodes.size(), avatar.nodes.size());
    EXPECT_EQ(loaded.bonesData.joints, avatar.bonesData.joints);
    EXPECT_EQ(loaded.haircuts.at("generated").vertices, avatar.haircuts.at("generated").vertices);
    EXPECT_EQ(loaded.bodyModel.blendshapes.at("face_expressions"), set);
    EXPECT_EQ(loaded.modelInfo, avatar.modelInfo);
}

// Runs the same request through two containers and checks the log, the pixels, the file listing
// and, where the tools exist, what an outside reader sees in the model.
TEST_F(Pipeline_DemoStoreExport, ExportsEveryRequestedAssetAsGltfAndFbx) {
    for (const char* format : {"gltf", "fbx"}) {
        SCOPED_TRACE(format);
        // Rebuilt for each format, since preparing and exporting work on the avatar in place and
        // the second pass would otherwise start with assets already loaded.
        AvatarData avatar = demoAvatar();
        // A cv::Mat copy shares its pixels with the original. Without clone, recolouring in place
        // would change both, and the comparison below could not notice it.
        const cv::Mat generatedTexture = avatar.haircuts.at("generated").texture.clone();
        const ExportParameters request = requestFrom(assetsRequest(format));
        LogCapture log;
        // The order matters: the assets are loaded and fitted first, then the level of detail and
        // template are chosen, then the files are written.
        prepareExportAssets(request, avatar);
        selectExportTemplate(request.lod, request.templateName, avatar);
        const std::string out = path(format);
        exportAvatar(request, avatar, out);

        // The requested colour applies to the haircuts as a group, but the generated one is left
        // as it is with a single warning. The next line confirms that not one channel of one pixel
        // changed.
        EXPECT_EQ(log.count(google::GLOG_WARNING, "recoloring generated haircut not implemented yet!"), 1);
        EXPECT_EQ(cv::norm(avatar.haircuts.at("generated").texture, generatedTexture, cv::NORM_INF), 0.0);
        // The library haircut does take the colour. OpenCV stores blue first, so index 0 is
        // compared with blue 40 and index 2 with red 200. The tolerance of 8 accepts a mean blue
        // between 32 and 48, as the texture keeps its own shading.
        const cv::Scalar bob = cv::mean(avatar.haircuts.at("long_bob").texture);
        EXPECT_NEAR(bob[0], 40, 8);
        EXPECT_NEAR(bob[1], 140, 8);
        EXPECT_NEAR(bob[2], 200, 8);
        EXPECT_EQ(avatar.outfits.size(), 2u);
        ASSERT_EQ(avatar.bodyModel.blendshapes.count("face_expressions"), 1u);

        const std::string model = std::string("avatar/model.") + format;
        std::vector<std::string> expected = {"avatar/generated.png", "avatar/long_bob.png", "avatar/model.jpg",
                                             "avatar/model.json", "avatar/outfit_shirt.png",
                                             "avatar/outfit_trousers.png", model};
        // glTF keeps its geometry and animation buffers in files beside the model, whereas the FBX
        // holds them inside.
        if (std::string(format) == "gltf")
            for (const char* file : {"avatar/animations.bin", "avatar/model.bin"}) expected.push_back(file);
        // The extra files were appended at the end, and vectors compare element by element, so the
        // expectation has to be sorted to match the listing.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesBelow(out), expected);

        if (std::string(format) == "gltf") {
            const Json::Value report = testing::validateGltf(out + "/" + model);
            if (!report.isNull()) {
                EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
            }
            continue;
        }
        // From here on the checks concern FBX alone, as the glTF pass has already continued.
        // Without Blender the file listing remains the test for this format.
        if (!testing::haveCommand("blender")) continue;
        const std::string seen = testing::blenderImport(out + "/" + model);
        for (const char* mesh :
             {"OBJECT Body MESH", "OBJECT haircut_generated MESH", "OBJECT haircut_long_bob MESH",
              "OBJECT outfit_shirt MESH", "OBJECT outfit_trousers MESH", "SHAPES Basis browRaise jawOpen mouthSmile"})
            EXPECT_TRUE(testing::hasLine(seen, mesh)) << mesh << "\n" << seen;
        // The leading line break ties the word to the start of a line, so a mesh or bone name
        // containing it does not count. The last check instead ties a full weight on Head to the
        // end of a line.
        EXPECT_NE(seen.find("\nBONES "), std::string::npos) << seen;
        EXPECT_NE(seen.find("\nACTION "), std::string::npos) << seen;
        EXPECT_NE(seen.find(" Head 1.0000\n"), std::string::npos) << "haircuts hang on the head\n" << seen;
    }
}

// Repeats the export from a saved folder, as a run that computes nothing would, and compares the
// complete file listing per format.
TEST_F(Pipeline_DemoStoreExport, AnExportOnlyRunExportsTheSavedAvatarInTheLayoutOfEachFormat) {
    AvatarData computed = demoAvatar();
    computed.bonesData.links = computed.bodyModel.links;
    saveIntermediateData(computed, path("data"));
    // One row pairs a format with its full listing. The files are given in sorted order because
    // the comparison depends on order; a new entry has to be inserted at its sorted place.
    struct Case {
        const char* format;
        std::vector<std::string> files;
    };
    // The saved folder keeps no animations, so the glTF has no animations.bin; the
    // static formats take every asset apart, the set as point clouds for ply.
    const std::vector<Case> cases = {
        {"gltf",
         {"avatar/generated.png", "avatar/long_bob.png", "avatar/model.bin", "avatar/model.gltf", "avatar/model.jpg",
          "avatar/model.json", "avatar/outfit_shirt.png", "avatar/outfit_trousers.png"}},
        {"glb",
         {"avatar/generated.png", "avatar/long_bob.png", "avatar/model.glb", "avatar/model.jpg", "avatar/model.json",
          "avatar/outfit_shirt.png", "avatar/outfit_trousers.png"}},
        {"fbx",
         {"avatar/generated.png", "avatar/long_bob.png", "avatar/model.fbx", "avatar/model.jpg", "avatar/model.json",
          "avatar/outfit_shirt.png", "avatar/outfit_trousers.png"}},
        {"ply",
         {"avatar/model.jpg", "avatar/model.json", "avatar/model.ply", "face_expressions/browRaise.ply",
          "face_expressions/jawOpen.ply", "face_expressions/mouthSmile.ply", "generated/generated.png",
          "generated/model.ply", "long_bob/long_bob.png", "long_bob/model.ply", "outfit_shirt/model.ply",
          "outfit_shirt/outfit_shirt.png", "outfit_trousers/model.ply", "outfit_trousers/outfit_trousers.png"}},
        {"obj",
         {"avatar/model.jpg", "avatar/model.json", "avatar/model.mtl", "avatar/model.obj",
          "face_expressions/browRaise.obj", "face_expressions/jawOpen.obj", "face_expressions/mouthSmile.obj",
          "generated/generated.png", "generated/model.mtl", "generated/model.obj", "long_bob/long_bob.png",
          "long_bob/model.mtl", "long_bob/model.obj", "outfit_shirt/model.mtl", "outfit_shirt/model.obj",
          "outfit_shirt/outfit_shirt.png", "outfit_trousers/model.mtl", "outfit_trousers/model.obj",
          "outfit_trousers/outfit_trousers.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string format = c.format;
        AvatarData avatar;
        // Loaded anew for each format, so haircuts, outfits and fitted links prepared for the
        // previous one cannot influence this listing.
        loadIntermediateData(avatar, path("data"));
        const ExportParameters request = requestFrom(assetsRequest(format));
        prepareExportAssets(request, avatar);
        selectExportTemplate(request.lod, request.templateName, avatar);
        const std::string out = path(format);
        exportAvatar(request, avatar, out);
        EXPECT_EQ(filesBelow(out), c.files);
        if (format == "glb") {
            const Json::Value report = testing::validateGltf(out + "/avatar/model.glb");
            if (!report.isNull()) {
                EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
            }
        }
        // The face counts are read back for ply alone, and when assimp is installed. They compare
        // the body and one haircut in their separate files with the avatar in memory.
        if (format != "ply" || !testing::haveCommand("assimp")) continue;
        EXPECT_EQ(testing::assimpCounts(out + "/avatar/model.ply").faces, long(avatar.bodyModel.faces.size()));
        EXPECT_EQ(testing::assimpCounts(out + "/long_bob/model.ply").faces,
                  long(avatar.haircuts.at("long_bob").faces.size()));
    }
}

// Breaks one outfit in two ways, one attribute at a time, and checks that it is dropped with a
// warning while its neighbour is still exported.
TEST_F(Pipeline_DemoStoreExport, AnOutfitWhoseUvsOrLinksFallShortIsSkipped) {
    const std::string name = "outfits/female/outfit_shirt/mesh.gltf";
    // Parsed once from the intact store; each pass alters its own copy, so the two defects do not
    // add up.
    const Json::Value document = testing::parseJson(manager_->getResource(name)->read());
    for (const char* attribute : {"TEXCOORD_0", "JOINTS_0"}) {
        SCOPED_TRACE(attribute);
        Json::Value shortened = document;
        // In glTF an attribute holds an index into the accessors array, and the element count
        // belongs to the accessor. Lowering it by 10 makes, for example, 1000 UVs into 990 while
        // the positions keep their count.
        const int accessor = shortened["meshes"][0]["primitives"][0]["attributes"][attribute].asInt();
        shortened["accessors"][accessor]["count"] = shortened["accessors"][accessor]["count"].asInt() - 10;
        // Declared inside the loop, so every pass has its own altered store, which ends with the
        // pass.
        testing::AlteredStore store(manager_.get());
        store.replace(name, Json::StyledWriter().write(shortened));

        AvatarData avatar = demoAvatar();
        // No format is named, so the default glTF applies and outfits are embedded in the avatar's
        // model. Their textures still appear as separate files, which is what the listing checks
        // below rely on.
        ExportParameters request = requestFrom(R"({"allow_static_files": false,
            "outfits": {"list": ["outfit_shirt", "outfit_trousers"]}})");
        LogCapture log;
        prepareExportAssets(request, avatar);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Wrong outfit: outfit_shirt"), 1) << log.all();
        EXPECT_EQ(avatar.outfits.count("outfit_shirt"), 0u);
        ASSERT_EQ(avatar.outfits.count("outfit_trousers"), 1u) << "the other outfit loads";
        selectExportTemplate(request.lod, request.templateName, avatar);
        exportAvatar(request, avatar, path(attribute));
        const std::vector<std::string> files = filesBelow(path(attribute));
        EXPECT_NE(std::find(files.begin(), files.end(), "avatar/outfit_trousers.png"), files.end());
        EXPECT_EQ(std::find(files.begin(), files.end(), "avatar/outfit_shirt.png"), files.end());
    }
}

// Leaves a haircut unreadable and checks both stages: the preparation drops it with an error, and
// the export, which still finds it in the request, reports it as unknown.
TEST_F(Pipeline_DemoStoreExport, AHaircutThatCannotBeFittedIsLeftOut) {
    testing::AlteredStore store(manager_.get());
    // The header stops before end_header and no vertex data follows, so the mesh cannot be read
    // although the file exists.
    store.replace("haircuts/long_bob/mesh.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 9\n");
    AvatarData avatar = demoAvatar();
    const ExportParameters request =
        requestFrom(R"({"allow_static_files": false, "haircuts": {"list": ["long_bob", "short_crop"]}})");
    LogCapture log;
    prepareExportAssets(request, avatar);
    EXPECT_EQ(avatar.haircuts.count("long_bob"), 0u);
    ASSERT_EQ(avatar.haircuts.count("short_crop"), 1u);
    // Compared by prefix, because the text after the colon is the reason for the failure and may
    // vary.
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Cannot fit the haircut long_bob: "), 1) << log.all();
    // The library haircut comes out of the preparation bound to the skeleton and with a texture
    // name made of its own name plus .png.
    EXPECT_FALSE(avatar.haircuts.at("short_crop").links.empty()) << "the head links";
    EXPECT_EQ(avatar.haircuts.at("short_crop").textureName, "short_crop.png");

    selectExportTemplate(request.lod, request.templateName, avatar);
    exportAvatar(request, avatar, path("out"));
    const std::vector<std::string> files = filesBelow(path("out"));
    EXPECT_NE(std::find(files.begin(), files.end(), "avatar/short_crop.png"), files.end());
    // The log capture spans preparation and export, so the count of one covers both stages
    // together.
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Unknown asset: long_bob"), 1) << log.all();
}

// Here the meshes are intact and the textures are not, which shows that a failure at the image
// also discards the whole asset, geometry included.
TEST_F(Pipeline_DemoStoreExport, AnAssetWhoseTextureDoesNotDecodeIsLeftOut) {
    testing::AlteredStore store(manager_.get());
    store.replace("haircuts/long_bob/texture.png", "not a png");
    store.replace("outfits/female/outfit_shirt/texture.png", "not a png");
    AvatarData avatar = demoAvatar();
    const ExportParameters request = requestFrom(R"({"allow_static_files": false,
        "haircuts": {"list": ["long_bob", "short_crop"]}, "outfits": {"list": ["outfit_shirt", "outfit_trousers"]}})");
    LogCapture log;
    prepareExportAssets(request, avatar);
    EXPECT_EQ(avatar.haircuts.count("long_bob"), 0u);
    EXPECT_EQ(avatar.outfits.count("outfit_shirt"), 0u);
    // The two kinds of asset report this failure differently. The haircut message is matched in
    // full and ends right after the comma; the outfit message is matched by its beginning, with
    // the reason following.
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Unsuspected error! Haircut: long_bob, "), 1) << log.all();
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Cannot load the outfit outfit_shirt: "), 1) << log.all();
    // Assertions, since the export checks below mean little unless the intact assets were really
    // loaded.
    ASSERT_EQ(avatar.haircuts.count("short_crop"), 1u);
    ASSERT_EQ(avatar.outfits.count("outfit_trousers"), 1u);

    selectExportTemplate(request.lod, request.templateName, avatar);
    exportAvatar(request, avatar, path("out"));
    const std::vector<std::string> files = filesBelow(path("out"));
    for (const char* file : {"avatar/short_crop.png", "avatar/outfit_trousers.png"})
        EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file;
    for (const char* file : {"avatar/long_bob.png", "avatar/outfit_shirt.png"})
        EXPECT_EQ(std::find(files.begin(), files.end(), file), files.end()) << file;
}

// Checks how asset names become output folders: a slash in a name makes nested folders, and a
// folder already taken refuses the later asset.
TEST_F(Pipeline_DemoStoreExport, NestedNamesAreTwoAssetsAndNoFolderIsWrittenTwice) {
    // "a/bob" and "b/bob" hold the library's long bob and short crop; an outfit and a
    // haircut share a name; a haircut is called "avatar".
    testing::AlteredStore store(manager_.get());
    // Each pair is the new name and the library haircut it copies. The two bobs use different
    // meshes so that their face counts tell them apart.
    const std::pair<const char*, const char*> aliases[] = {
        {"a/bob", "long_bob"}, {"b/bob", "short_crop"}, {"outfit_shirt", "short_crop"}, {"avatar", "long_bob"}};
    for (const auto& [alias, library] : aliases)
        for (const char* file : {"mesh.ply", "vertices.ply", "texture.png", "normal_map.png", "normal_map.jpg"}) {
            // The list names the files a haircut may have; those the library haircut lacks are
            // passed over instead of being stored as empty ones.
            auto resource = manager_->getResource(joinPath("haircuts", library, file));
            if (resource->good()) store.replace(joinPath("haircuts", alias, file), resource->read());
        }
    AvatarData avatar = demoAvatar();
    // Turning embedding off sends each asset to a folder of its own, which is what lets names
    // collide in the first place.
    const ExportParameters request = requestFrom(R"({"format": "ply", "allow_static_files": false,
        "haircuts": {"embed": false, "format": "ply", "list": ["a/bob", "b/bob", "outfit_shirt", "avatar"]},
        "outfits": {"embed": false, "format": "ply", "list": ["outfit_shirt"]}})");
    LogCapture log;
    prepareExportAssets(request, avatar);
    for (const char* key : {"a/bob", "b/bob", "outfit_shirt", "avatar"}) ASSERT_EQ(avatar.haircuts.count(key), 1u) << key;
    // The texture name keeps the slash. Written into the asset's folder a/bob, the file a/bob.png
    // therefore ends up at a/bob/a/bob.png, as checked further down.
    EXPECT_EQ(avatar.haircuts.at("a/bob").textureName, "a/bob.png");
    ASSERT_EQ(avatar.outfits.count("outfit_shirt"), 1u);
    selectExportTemplate(request.lod, request.templateName, avatar);
    const std::string out = path("out");
    exportAvatar(request, avatar, out);

    // Reads a written model back and returns its face count. It uses EXPECT_TRUE because the
    // ASSERT macros return without a value, which a lambda returning a size cannot do; a failed
    // load is recorded and the count is still returned.
    const auto facesOf = [](const std::string& file) {
        std::vector<cv::Point3f> vertices;
        std::vector<Face> faces;
        EXPECT_TRUE(loadModel(file, &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr)) << file;
        return faces.size();
    };
    EXPECT_EQ(facesOf(out + "/a/bob/model.ply"), avatar.haircuts.at("a/bob").faces.size());
    EXPECT_EQ(facesOf(out + "/b/bob/model.ply"), avatar.haircuts.at("b/bob").faces.size());
    // Gives the two checks above their meaning: if both haircuts had the same number of faces, one
    // written over the other would go unnoticed.
    EXPECT_NE(avatar.haircuts.at("a/bob").faces.size(), avatar.haircuts.at("b/bob").faces.size());
    EXPECT_TRUE(doesFileExist(out + "/a/bob/a/bob.png"));
    // The haircut came first; the outfit of its name is refused, and so is the haircut
    // that would write into the avatar's folder.
    EXPECT_EQ(facesOf(out + "/outfit_shirt/model.ply"), avatar.haircuts.at("outfit_shirt").faces.size());
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Skipping the outfit outfit_shirt: the haircut outfit_shirt is "
                                              "already written to \"outfit_shirt\""),
              1)
        << log.all();
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Skipping the haircut avatar: the avatar is already written to "
                                              "\"avatar\""),
              1)
        << log.all();
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. It keeps "avatar/model.ply" and rejects "a/bob/model.ply".
    std::vector<std::string> inAvatar;
    for (const std::string& file : filesBelow(out))
        if (file.rfind("avatar/", 0) == 0) inAvatar.push_back(file);
    EXPECT_EQ(inAvatar, (std::vector<std::string>{"avatar/model.jpg", "avatar/model.json", "avatar/model.ply"}));
    // The file listing alone would not reveal a replaced model.ply, so its face count is compared
    // with the body's.
    EXPECT_EQ(facesOf(out + "/avatar/model.ply"), avatar.bodyModel.faces.size());
}

// Uses the "mobile" template, where the body is posed while the outfit is fitted, and checks that
// both the body and the shirt end up in the rest pose.
TEST_F(Pipeline_DemoStoreExport, MobileOutfitsAreFittedOnThePosedBodyAndUnposed) {
    AvatarData avatar = demoAvatar("mobile");
    // Copied before the preparation, which works on the avatar's own vertices. The comparison
    // afterwards is exact, so posing forward and back with rounding errors would fail it.
    const std::vector<cv::Point3f> rest = avatar.bodyModel.vertices;
    ExportParameters request;
    request.outfits.list = {"outfit_shirt"};
    prepareExportAssets(request, avatar);
    EXPECT_EQ(avatar.bodyModel.vertices, rest) << "the body is back at rest";
    ASSERT_EQ(avatar.outfits.count("outfit_shirt"), 1u);
    const ModelData& shirt = avatar.outfits.at("outfit_shirt");
    EXPECT_EQ(shirt.textureName, "outfit_shirt.png");
    // Links and normals run parallel to the vertices, one entry for each, so a size that differs
    // would shift or cut them.
    EXPECT_EQ(shirt.links.size(), shirt.vertices.size());
    EXPECT_EQ(shirt.normals.size(), shirt.vertices.size());
    // Un-posed onto the rest body: every shirt vertex lies within a few centimetres of it.
    double farthest = 0;
    // Takes every seventh shirt vertex and finds its closest body vertex by comparing with the
    // whole body; the sampling keeps this quadratic search affordable.
    for (std::size_t v = 0; v < shirt.vertices.size(); v += 7) {
        double nearest = 1e9;
        for (const cv::Point3f& b : rest) nearest = std::min(nearest, cv::norm(shirt.vertices[v] - b));
        // Keeps the worst of the nearest distances. With samples at 0.01, 0.03 and 0.02 the result
        // is 0.03, which passes the limit of 0.05. Distances go to body vertices, not to the
        // surface between them, so they come out slightly too large rather than too small.
        farthest = std::max(farthest, nearest);
    }
    EXPECT_LT(farthest, 0.05);
}

// Follows one set through three preparations: computed on a first avatar, skipped on the same
// avatar, and failing on a new one once its data is broken.
TEST_F(Pipeline_DemoStoreExport, BlendshapeSetsAreTransferredOnceAndFailuresLeftOut) {
    AvatarData avatar = demoAvatar();
    ExportParameters request;
    // The second name has no folder in the store. It must produce one error and leave the first
    // set unaffected.
    request.blendshapes.list = {"face_expressions", "nope"};
    {
        LogCapture log;
        prepareExportAssets(request, avatar);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong path: blendshapes/nope"), 1) << log.all();
    }
    const std::size_t n = avatar.bodyModel.vertices.size();
    const BlendshapeSet& set = avatar.bodyModel.blendshapes.at("face_expressions");
    ASSERT_EQ(set.size(), 3u);
    std::size_t moved = 0, movedBeyondHead = 0;
    std::vector<cv::Point3f> neutral;
    // The set's own neutral mesh is loaded for its vertex count alone. It covers the first part of
    // the body's vertices, so indices from head upwards lie outside the set.
    auto neutralResource = manager_->getResource("blendshapes/face_expressions/vertices.ply");
    plintor::loadModelFromBinPLY(neutralResource->stream(), &neutral, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
    const std::size_t head = neutral.size();
    // If the neutral mesh were as large as the body, no vertex would lie beyond it and the zero
    // count below would prove nothing.
    ASSERT_LT(head, n);
    for (const auto& [target, offsets] : set) {
        // Offsets are stored for the full body, one per vertex, even though the set moves just
        // part of it.
        ASSERT_EQ(offsets.size(), n) << target;
        for (std::size_t v = 0; v < n; ++v) {
            // Offsets shorter than this threshold count as no movement, so rounding noise is not
            // taken for a moved vertex.
            if (cv::norm(offsets[v]) < 1e-6) continue;
            ++moved;
            if (v >= head) ++movedBeyondHead;
        }
    }
    // Without this check a set made of zeros would also satisfy the next one.
    EXPECT_GT(moved, 0u);
    EXPECT_EQ(movedBeyondHead, 0u) << "offsets beyond the set's neutral mesh are zero";

    // Present already: not computed again, even when its library data is now broken.
    testing::AlteredStore broken(manager_.get());
    broken.replace("blendshapes/face_expressions/data.yml", "not yaml");
    {
        LogCapture log;
        // The avatar still holds the set from the first call, so the broken file is not needed and
        // the skip is logged instead of an error.
        prepareExportAssets(request, avatar);
        EXPECT_EQ(log.count(google::GLOG_INFO, "face_expressions skipped, because it was already computed"), 1)
            << log.all();
    }
    // A new avatar holds no set, so this call does have to read the broken data. It logs an error
    // and leaves the map without an entry, not with an empty set.
    AvatarData fresh = demoAvatar();
    LogCapture log;
    prepareExportAssets(request, fresh);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Can't create blendshapes set from folder: blendshapes/face_expressions"),
              1)
        << log.all();
    EXPECT_TRUE(fresh.bodyModel.blendshapes.empty());
}

// Compares two levels of detail of the same body by their face counts.
TEST_F(Pipeline_DemoStoreExport, TheStoredLevelOfDetailReplacesTheBodyFaces) {
    // Two avatars are needed because selecting a template replaces the body's faces in place.
    AvatarData lod0 = demoAvatar(), lod1 = demoAvatar();
    LogCapture log;
    selectExportTemplate("0", "", lod0);
    selectExportTemplate("1", "", lod1);
    // One capture covers both selections, so zero errors means that both levels were found.
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Wrong export template"), 0) << log.all();
    EXPECT_LT(lod1.bodyModel.faces.size(), lod0.bodyModel.faces.size());
    // Changing the faces must not disturb the skinning: there is still one link entry per vertex.
    EXPECT_EQ(lod1.bodyModel.links.size(), lod1.bodyModel.vertices.size());
}

}  // namespace
}  // namespace velkora
