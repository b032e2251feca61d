/*
 * Saves an avatar to a folder and loads one back, so that a run can resume from the stored data.
 * The body goes out twice: model.ply carries the geometry and texture, model.gltf the skeleton and
 * skin. Loading starts with the body, because the skin links and the blendshapes are matched
 * against its vertex count. A save that fails part-way removes what it wrote, while a load gives
 * up on a broken body but carries on past a haircut it cannot read.
 */
#include "velkora/pipeline/intermediate_data.h"

#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <vector>

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>

#include "checked_writes.h"
#include "parameter_json_support.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/fbx/model_file_dispatch.h"
#include "velkora/io/blendshapes_io.h"
#include "velkora/io/gltf_document.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/io/output_files.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/text_tables.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/pipeline/write_json_file.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

constexpr int kUnitsMeters = 1;
namespace haircut_names = resource_names::haircuts;
namespace maps = resource_names::texture_maps;

// Names without an extension; the loader tries .jpg and then .png for each.
const char* const kAdditionalTextureNames[] = {maps::kLipsMask, maps::kMetallicMap, maps::kRoughnessMap,
                                               maps::kNormalMap};

// A file that cannot be opened or parsed fails a check naming the path, so callers for which the
// file is optional test that it exists first.
Json::Value readJsonFile(const std::string& path) {
    std::ifstream fin(path, std::ios::binary);
    VK_CHECK(fin.is_open()) << path;
    const std::string text{std::istreambuf_iterator<char>(fin), std::istreambuf_iterator<char>()};
    Json::Value root;
    std::string errors;
    const bool isParsingSuccessful = parseJsonText(text, false, root, errors);
    VK_CHECK(isParsingSuccessful) << path << ": " << errors;
    return root;
}

// Members of a name -> relative path object whose value is a string, in byte order of
// their names; the names that may not become file or folder names are skipped.
std::vector<std::pair<std::string, std::string>> namedPaths(const Json::Value& root, const char* kind) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!root.isObject()) return entries;
    for (auto it = root.begin(); it != root.end(); ++it) {
        // Arrays and objects are skipped because asString would throw on them; numbers and
        // booleans pass as their text.
        if (!it->isConvertibleTo(Json::stringValue)) continue;
        const std::string name = it.name();
        if (!acceptParameterName(name, kind)) continue;
        entries.emplace_back(name, it->asString());
    }
    return entries;
}

// Reads a haircut's own file; false, after an ERROR naming the haircut, when it cannot
// be read whole. A broken haircut file costs that haircut, not the whole load.
bool readHaircutFile(const std::string& name, const std::string& path, ModelData& haircut, bool positionsOnly) {
    // With positionsOnly just the vertices are filled, so the faces, UVs and texture a library
    // haircut already has are left alone. Failures other than a failed check still reach the
    // caller.
    bool read = false;
    try {
        read = positionsOnly ? loadModel(path, &haircut.vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                             : loadModel(path, &haircut.vertices, nullptr, &haircut.faces, &haircut.uvMapping,
                                         &haircut.texture, nullptr, nullptr);
    } catch (const CheckFailure&) {
        read = false;
    }
    if (!read) LOG(ERROR) << "Cannot read the haircut " << name << " from " << path;
    return read;
}

// The vertices of the library mesh are read only to be counted. Its faces index into the fitted
// positions, so the folder's file must hold the same number in the same order. An unreadable file
// returns false and costs one haircut, but a different count fails a check and ends the load.
bool loadLibraryHaircut(const std::string& name, Resource& meshResource, const std::string& path, ModelData& haircut) {
    std::vector<cv::Point3f> vertices;
    plintor::loadModelFromBinPLY(meshResource.stream(), &vertices, nullptr, &haircut.faces, &haircut.uvMapping,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto haircutTextureResource = ResourceManager::getInstance()->getResource(
        joinPath(haircut_names::kFolder, name, haircut_names::kTexture));
    VK_CHECK(haircutTextureResource->good());
    haircut.texture = decodeImageResource(*haircutTextureResource);
    // The library gives the topology and texture; the folder's file the fitted positions.
    if (!readHaircutFile(name, path, haircut, true)) return false;
    VK_CHECK_EQ(haircut.vertices.size(), vertices.size());
    return true;
}

// Without haircuts.json the folder may still hold one generated haircut; with neither file the
// avatar simply has none. When the list exists, generated.ply is not looked for separately.
void loadHaircuts(AvatarData& avatarData, const std::string& folder) {
    const std::string listPath = joinPath(folder, "haircuts.json");
    if (!doesFileExist(listPath)) {
        const std::string generatedPath = joinPath(folder, "generated.ply");
        if (!doesFileExist(generatedPath)) return;
        ModelData haircut;
        if (readHaircutFile(haircut_names::kGenerated, generatedPath, haircut, false))
            avatarData.haircuts[haircut_names::kGenerated] = std::move(haircut);
        return;
    }
    for (const auto& [name, relativePath] : namedPaths(readJsonFile(listPath), "haircut")) {
        const std::string path = joinPath(folder, relativePath);
        if (!doesFileExist(path)) {
            LOG(ERROR) << "Wrong path: " << path;
            continue;
        }
        ModelData haircut;
        auto meshResource = ResourceManager::getInstance()->getResource(
            joinPath(haircut_names::kFolder, name, haircut_names::kMesh));
        // A name the resource library knows takes its topology and texture from there; another
        // name must come with a file that holds everything.
        const bool loaded = meshResource->good() ? loadLibraryHaircut(name, *meshResource, path, haircut)
                                                 : readHaircutFile(name, path, haircut, false);
        if (loaded) avatarData.haircuts[keyOfName(name)] = std::move(haircut);
    }
}

// Needs the body loaded first, since its vertex count is passed on to the reading of each set. A
// set whose folder is missing is logged and skipped.
void loadBlendshapeSets(AvatarData& avatarData, const std::string& folder) {
    const std::string listPath = joinPath(folder, "blendshapes.json");
    if (!doesFileExist(listPath)) return;
    ModelData& body = avatarData.bodyModel;
    for (const auto& [name, relativePath] : namedPaths(readJsonFile(listPath), "blendshape set")) {
        const std::string setFolder = joinPath(folder, relativePath);
        if (!doesDirectoryExist(setFolder)) {
            LOG(ERROR) << "Wrong path: " << setFolder;
            continue;
        }
        std::vector<std::string> blendshapesNames;
        auto listResource = ResourceManager::getInstance()->getResource(
            joinPath(resource_names::blendshapes::kFolder, name, resource_names::blendshapes::kList));
        // The shape names come from the library, not from the folder. An unknown set leaves the
        // list empty and the next check ends the load.
        if (listResource->good()) readWords(listResource->stream(), blendshapesNames);
        VK_CHECK(!blendshapesNames.empty()) << name;
        std::vector<std::vector<cv::Point3f>> blendshapes;
        loadBlendshapes(setFolder, body.vertices.size(), blendshapesNames, blendshapes);
        VK_CHECK_EQ(blendshapes.size(), blendshapesNames.size());
        // Names and shapes are paired by index, which the size check above makes possible. A set
        // already under this key keeps its other shapes and has those of the same name replaced.
        BlendshapeSet& set = body.blendshapes[keyOfName(name)];
        for (std::size_t i = 0; i < blendshapesNames.size(); ++i) set[blendshapesNames[i]] = std::move(blendshapes[i]);
    }
}

}  // namespace

// Each file is registered after its write has been checked, and a failed check leaves by
// exception, so the OutputFiles destructor does the clean-up.
void saveIntermediateData(const AvatarData& avatarData, const std::string& folder) {
    createFolder(folder);
    const ModelData& body = avatarData.bodyModel;
    // The texture name becomes part of a path below, so it is judged before anything is written.
    checkFileName(body.textureName);
    // Until keep(), a failed write removes every file this save wrote.
    OutputFiles files;

    // A full-size PNG each, the additional textures take longest to encode: they are
    // encoded beside the meshes' writes and written in their turn.
    struct Encoded {
        bool ok = false;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::future<Encoded>> encodings;
    for (const auto& entry : body.additionalTextures) {
        // Captures a pointer to the image rather than the image. That holds because avatarData is
        // const here and outlives the tasks: the futures come from std::async, so destroying them
        // waits for the tasks even when an exception leaves this function.
        const auto encode = [image = &entry.second, extension = getFileExtension(entry.first)] {
            Encoded e;
            e.ok = cv::imencode(extension, *image, e.bytes);
            return e;
        };
        // The async policy forces a separate thread; the default one might put the encoding off
        // until get().
        encodings.push_back(std::async(std::launch::async, encode));
    }

    GltfDocument document;
    const int mesh = document.addMesh(&body.vertices, nullptr, &body.faces, &body.uvMapping, "");
    // The glTF only names the texture. The image itself is written by saveModel below under the
    // same name, so the two must agree.
    document.addTextureUri(mesh, body.textureName);
    document.addSkin(mesh, avatarData.nodes, avatarData.bonesData);
    const std::string gltfPath = joinPath(folder, "model.gltf"), binPath = joinPath(folder, "model.bin");
    checkWritten(document.saveGltf(gltfPath, binPath, ""), gltfPath);
    files.add(gltfPath);
    files.add(binPath);

    const std::string plyPath = joinPath(folder, "model.ply"), texturePath = joinPath(folder, body.textureName);
    checkWritten(saveModel(plyPath, &body.vertices, nullptr, &body.faces, &body.uvMapping, texturePath,
                           body.texture.empty() ? nullptr : &body.texture, nullptr, nullptr, kUnitsMeters, false),
                 plyPath);
    files.add(plyPath);
    // Without a texture saveModel gets a null image, so there is no texture file to register.
    if (!body.texture.empty()) files.add(texturePath);

    // Both loops walk the same unchanged container, so the n-th future belongs to the n-th
    // texture. An entry skipped in one loop alone would put images under the wrong names.
    auto encoding = encodings.begin();
    for (const auto& entry : body.additionalTextures) {
        checkFileName(entry.first);
        const std::string path = joinPath(folder, entry.first);
        const Encoded e = (encoding++)->get();  // an extension the codecs do not know throws here
        if (!e.ok) LOG(ERROR) << "Cannot encode image " << path;
        // A failed encoding skips the write and fails the same check as a failed write would,
        // which ends the save.
        checkWritten(e.ok && files.write(path, e.bytes.data(), e.bytes.size()), path);
    }

    // One haircut at most can be saved. No haircuts.json is written here, so without a list in the
    // folder loadHaircuts can find it only as generated.ply.
    if (!avatarData.haircuts.empty()) {
        VK_CHECK(avatarData.haircuts.size() == 1);
        const auto& [name, haircut] = *avatarData.haircuts.begin();
        checkFileName(name);
        const std::string path = joinPath(folder, name + ".ply"), haircutTexturePath = joinPath(folder, name + ".png");
        checkWritten(saveModel(path, &haircut.vertices, nullptr, &haircut.faces, &haircut.uvMapping, haircutTexturePath,
                               haircut.texture.empty() ? nullptr : &haircut.texture, nullptr, nullptr, kUnitsMeters,
                               false),
                     path);
        files.add(path);
        if (!haircut.texture.empty()) files.add(haircutTexturePath);
    }

    const std::string infoPath = joinPath(folder, "model.json");
    checkWritten(writeJsonFile(infoPath, avatarData.modelInfo), infoPath);
    // Has to stay last: an exception before this point, even from writing model.json, still
    // removes the whole set.
    files.keep();
}

// The body is required, while the skeleton, textures, haircuts, blendshapes and model info are
// optional. An optional file that exists but is broken may still end the load, as model.gltf and
// model.json do.
void loadIntermediateData(AvatarData& avatarData, const std::string& folder) {
    ModelData& body = avatarData.bodyModel;
    const std::string plyPath = joinPath(folder, "model.ply");
    // A body cut short is no body: without one an export-only run would write an
    // empty avatar and report success.
    if (!loadModel(plyPath, &body.vertices, nullptr, &body.faces, &body.uvMapping, &body.texture, nullptr, nullptr))
        body = ModelData();
    VK_CHECK(!avatarData.bodyModel.vertices.empty()) << plyPath;
    // The name is fixed here, whatever the texture file in the folder was called.
    body.textureName = resource_names::export_files::kModelTexture;

    const std::string gltfPath = joinPath(folder, "model.gltf");
    if (doesFileExist(gltfPath)) {
        const GltfReader reader(gltfPath);
        // The reader only logs a document it cannot parse; the avatar would lose its skeleton.
        VK_CHECK(reader.parsed) << gltfPath;
        gltfToModels(reader, nullptr, nullptr, nullptr, nullptr, nullptr, &avatarData.bonesData, nullptr,
                     &avatarData.nodes, nullptr);
        // The reader delivers the skin links with the bones, but they belong to the vertices, so
        // they are moved to the body without a copy. If there are any, there must be one entry per
        // vertex.
        avatarData.bonesData.links.swap(body.links);
        if (!body.links.empty()) VK_CHECK_EQ(body.links.size(), body.vertices.size()) << gltfPath;
    } else {
        // A folder without model.gltf gets a single node holding mesh 0, so the avatar still has a
        // node for its body.
        NodeData head;
        head.name = "Head";
        head.mesh = 0;
        avatarData.nodes.assign(1, head);
    }

    for (const char* name : kAdditionalTextureNames) {
        bool found = false;
        // A .jpg that exists but cannot be decoded does not end the search: the .png is tried
        // next. The first readable image wins and is stored under its name with the extension, and
        // a texture found in neither form costs only a warning.
        for (const char* extension : {".jpg", ".png"}) {
            const std::string key = std::string(name) + extension, path = joinPath(folder, key);
            if (!doesFileExist(path)) continue;
            cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
            if (image.empty()) {
                LOG(WARNING) << "Cannot read the image " << path;
                continue;
            }
            body.additionalTextures[key] = std::move(image);
            found = true;
            break;
        }
        if (!found) LOG(WARNING) << "Unknown texture : " << name;
    }

    loadHaircuts(avatarData, folder);
    loadBlendshapeSets(avatarData, folder);

    const std::string infoPath = joinPath(folder, "model.json");
    // Without the file modelInfo keeps what the caller had in it.
    if (doesFileExist(infoPath)) avatarData.modelInfo = readJsonFile(infoPath);
}

}  // namespace velkora
