#pragma once
// Fixtures of the program's tests: a scratch folder, the store the build writes, an
// avatar saved from the store's body template, and the outside judges' views of what
// an export wrote.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "program_runner.h"
#include "velkora/core/resource_names.h"
#include "velkora/demo_resources/demo_resources.h"
#include "velkora/demo_resources/demo_store.h"
#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/intermediate_data.h"
#include "velkora/pipeline/model_data_handover.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora::testing {

inline std::string storeFolder() { return joinPath(VELKORA_BINARY_DIR, demo::kDemoStoreFolder); }

// A scratch folder per test and the program run on the build's store.
class ProgramTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        ASSERT_TRUE(doesDirectoryExist(storeFolder())) << "the build writes " << storeFolder();
    }
    ProgramRun run(const std::vector<std::string>& args) { return runProgram(args, dir_); }
    // An export-only run of the avatar saved in `saved` into `out` with the request `json`.
    ProgramRun exportOnly(const std::string& saved, const std::string& out, const std::string& json,
                          std::vector<std::string> more = {}) {
        const std::string request = path("export-" + std::to_string(requests_++) + ".json");
        writeBytes(request, json);
        std::vector<std::string> args{"-exportOnly", out, storeFolder(), "-intermediateDataPath", saved,
                                      "-exportParams", request};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }

private:
    int requests_ = 0;
};

// The store's "mobile" body template with its skeleton, saved as a run saves its
// avatar; the export reads the same store's templates.
inline void saveTemplateAvatar(const std::string& folder) {
    ResourceManagerFilesystem store(storeFolder(), demo::demoStorePolicy());
    ResourceManager::setInstance(&store);
    AvatarData avatar;
    Mesh mesh;
    loadFullBodyTemplate(joinPath(resource_names::templates::kFolder, "mobile"), mesh, avatar.bonesData, avatar.nodes,
                         {resource_names::texture_maps::kNormalMap}, BODY_GENDER_AUTO);
    moveMeshIntoModelData(avatar.bodyModel, mesh);
    avatar.bodyModel.textureName = "model.jpg";
    std::map<std::string, cv::Mat> byFileName;  // keyed as a run keys them
    for (auto& [key, image] : avatar.bodyModel.additionalTextures) byFileName[key + ".png"] = image;
    avatar.bodyModel.additionalTextures.swap(byFileName);
    avatar.bodyModel.links = avatar.bonesData.links;  // both, as the run saves them
    avatar.modelInfo["pipeline"] = "body_0.3";
    avatar.modelInfo["pipeline_subtype"] = "mobile";
    saveIntermediateData(avatar, folder);
    ResourceManager::setInstance(nullptr);
}

inline bool hasText(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Vertex and face counts of the one mesh of a glTF document we wrote.
inline AssimpCounts gltfCounts(const std::string& path) {
    const Json::Value doc = parseJson(readBytes(path));
    const Json::Value& primitive = doc["meshes"][0]["primitives"][0];
    AssimpCounts counts;
    counts.vertices = doc["accessors"][primitive["attributes"]["POSITION"].asInt()]["count"].asInt();
    counts.faces = doc["accessors"][primitive["indices"].asInt()]["count"].asInt() / 3;
    return counts;
}

// Every mesh of the document as one, as mesh_convert reads it: the body and any haircut.
inline AssimpCounts gltfMergedCounts(const std::string& path) {
    const Json::Value doc = parseJson(readBytes(path));
    AssimpCounts counts;
    counts.vertices = counts.faces = 0;
    for (const Json::Value& mesh : doc["meshes"]) {
        const Json::Value& primitive = mesh["primitives"][0];
        counts.vertices += doc["accessors"][primitive["attributes"]["POSITION"].asInt()]["count"].asInt();
        counts.faces += doc["accessors"][primitive["indices"].asInt()]["count"].asInt() / 3;
    }
    return counts;
}

// What Blender's FBX importer read, one fact a line (the fbx module's script).
inline std::string blenderImport(const std::string& file) {
    const std::string script = std::string(VELKORA_SOURCE_DIR) + "/modules/fbx/tests/blender_read_scene.py";
    return runCommand("blender -b --factory-startup --python '" + script + "' -- '" + file + "'");
}

// Whether Blender printed a mesh of these counts, under any name.
inline bool blenderSawMesh(const std::string& seen, const AssimpCounts& expected) {
    const std::string counts = " " + std::to_string(expected.vertices) + " " + std::to_string(expected.faces) + " ";
    for (std::size_t at = seen.find("\nMESH "); at != std::string::npos; at = seen.find("\nMESH ", at + 1)) {
        const std::string line = seen.substr(at + 1, seen.find('\n', at + 1) - at - 1);
        if (line.find(counts) != std::string::npos) return true;
    }
    return false;
}

// What Blender read of a glTF or GLB avatar. Where its own glTF importer does not load
// (Debian's fails inside the add-on on its numpy), the mesh our reader takes out of the
// file, converted to PLY by mesh_convert, goes through Blender's PLY importer instead.
inline std::string blenderImportGltf(const std::string& file) {
    const std::string seen = blenderImport(file);
    if (!hasText(seen, "\nIMPORT FAILED ")) return seen;
    const std::string ply = file + ".judge.ply", texture = file + ".judge_texture.png";
    int status = -1;
    const std::string converted = runCommand(std::string(VELKORA_MESH_CONVERT) + " '" + file + "' '" + ply + "'", &status);
    EXPECT_EQ(status, 0) << converted;
    const std::string again = blenderImport(ply);
    std::remove(ply.c_str());
    std::remove(texture.c_str());
    return again;
}

// The judges' verdict on the avatar an export wrote in `format` into outputFolder:
// the validator and Blender for glTF and GLB (no errors), Blender's importer for FBX,
// assimp for PLY and OBJ; each must see `expected` (an OBJ read raw has three vertices
// a face).
inline void expectJudgesAccept(const std::string& format, const std::string& outputFolder,
                               const AssimpCounts& expected) {
    SCOPED_TRACE(format);
    const std::string file = joinPath(outputFolder, "avatar", "model." + format);
    ASSERT_TRUE(doesFileExist(file)) << file;
    if (format == "gltf" || format == "glb") {
        const Json::Value report = validateGltf(file);
        if (!report.isNull()) {
            EXPECT_EQ(report["errors"].asInt(), 0) << validatorMessages(report);
        }
        if (!haveCommand("blender")) return;
        const std::string seen = blenderImportGltf(file);
        EXPECT_TRUE(blenderSawMesh(seen, expected) || blenderSawMesh(seen, gltfMergedCounts(file)))
            << seen.substr(0, 2000);
        return;
    }
    if (format == "fbx") {
        if (!haveCommand("blender")) return;
        const std::string seen = blenderImport(file);
        EXPECT_TRUE(hasText(seen, "\nMESH Body " + std::to_string(expected.vertices) + " " +
                                      std::to_string(expected.faces) + " 1\n"))
            << seen.substr(0, 2000);
        EXPECT_TRUE(hasText(seen, "\nBONES Root ")) << seen.substr(0, 2000);
        return;
    }
    if (!haveCommand("assimp")) return;
    const AssimpCounts seen = assimpCounts(file);
    EXPECT_EQ(seen.faces, expected.faces);
    EXPECT_EQ(seen.vertices, format == "obj" ? 3 * expected.faces : expected.vertices);
}

}  // namespace velkora::testing
