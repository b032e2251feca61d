/*
 * Loads the outfits named in a parameter group from their folders into a map of models. For each
 * accepted name the mesh is read and measured first, then the textures, and the normals last,
 * since they need the finished vertices and faces. A name that is refused or whose files do not
 * fit is skipped with the loop going on to the next, so one bad outfit does not stop the others.
 * The model is built in a local and reaches the map only when complete.
 */
#include "velkora/pipeline/outfit_loading.h"

#include <glog/logging.h>

#include "asset_steps.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/io/gltf_reader.h"
#include "velkora/io/gltf_to_models.h"
#include "velkora/pipeline/model_data_handover.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace maps = resource_names::texture_maps;

const char* const kMapWords[] = {maps::kMetallicMap, maps::kRoughnessMap, maps::kNormalMap, maps::kBodyVisibilityMask};

// False, after "Wrong outfit: " at WARNING, when the document cannot be read or its
// arrays do not fit its faces and vertices.
bool readOutfitMesh(const std::string& name, Resource& document, Resource& buffer, ModelData& model) {
    // The keys are the file names under which the reader finds its input: the document by the name
    // passed to it, the binary data by the name "buffer.bin". The streams stay owned by the two
    // resources.
    const std::map<std::string, std::istream*> streams = {{"mesh.gltf", &document.stream()},
                                                          {"buffer.bin", &buffer.stream()}};
    std::vector<float> verticesFloat, uvFloat;
    BonesData bones;
    try {
        const GltfReader reader("mesh.gltf", streams);
        gltfToModels(reader, &verticesFloat, &model.faces, &uvFloat, nullptr, nullptr, &bones, nullptr, nullptr,
                     nullptr);
    } catch (const CheckFailure&) {
        // The reader refuses accessors that do not fit their mesh, and has said which.
        LOG(WARNING) << "Wrong outfit: " << name;
        return false;
    }
    // The division rounds down, so the comparison below also catches a count that is no multiple
    // of three: 10 floats give 3 vertices, and 3 * 3 is not 10.
    const std::size_t verticesCount = verticesFloat.size() / 3;
    std::size_t corners = 0;
    for (const Face& face : model.faces) corners += face.size();
    // Never read past the coordinates: a document that does not give one UV pair per
    // corner and one link list per vertex is refused.
    if (verticesFloat.size() != 3 * verticesCount || uvFloat.size() != 2 * corners ||
        bones.links.size() != verticesCount) {
        LOG(WARNING) << "Wrong outfit: " << name;
        return false;
    }
    for (std::size_t v = 0; v < verticesCount; ++v)
        model.vertices.emplace_back(verticesFloat[3 * v], verticesFloat[3 * v + 1], verticesFloat[3 * v + 2]);
    // Runs on across faces, because the UV floats lie in one flat array in corner order: a first
    // triangle takes floats 0 to 5 and the next face starts at 6.
    std::size_t next = 0;
    for (const Face& face : model.faces) {
        std::vector<cv::Point2d> uv;
        for (std::size_t k = 0; k < face.size(); ++k, next += 2) uv.emplace_back(uvFloat[next], uvFloat[next + 1]);
        model.uvMapping.push_back(std::move(uv));
    }
    model.links = std::move(bones.links);
    return true;
}

void readOutfitTextures(const std::string& key, const std::string& outfitFolder, ModelData& model) {
    ResourceManager& store = *ResourceManager::getInstance();
    // The maps are optional. For each word the .jpg is tried before the .png and the first one
    // found ends the search, so a .png beside a .jpg is not used.
    for (const char* word : kMapWords)
        for (const char* extension : {".jpg", ".png"}) {
            auto resource = store.getResource(joinPath(outfitFolder, std::string(word) + extension));
            if (!resource->good()) continue;
            model.additionalTextures[key + "_" + word + extension] = decodeImageResource(*resource);
            break;
        }
    // Unlike the maps above, the main texture is required.
    auto textureRes = store.getResource(joinPath(outfitFolder, resource_names::haircuts::kTexture));
    VK_CHECK(textureRes->good());
    model.texture = decodeImageResource(*textureRes);
}

}  // namespace

void loadOutfit(const OutfitsExportParameters& group, const std::string& folder,
                std::map<std::string, ModelData>& outfits) {
    ResourceManager& store = *ResourceManager::getInstance();
    for (const std::string& name : group.list) {
        if (!acceptParameterName(name, "outfit")) continue;
        const std::string outfitFolder = joinPath(folder, name);
        auto document = store.getResource(joinPath(outfitFolder, "mesh.gltf"));
        auto buffer = store.getResource(joinPath(outfitFolder, "buffer.bin"));
        if (!document->good() || !buffer->good()) {
            LOG(WARNING) << "Wrong outfit: " << name;
            continue;
        }
        const std::string key = keyOfName(name);
        ModelData model;
        bool fits = false;
        // The step's body returns normally when the mesh is refused, so fits carries that result
        // out separately and both flags must hold before the model is stored.
        const bool loaded = runAssetStep("load the outfit " + name, [&] {
            fits = readOutfitMesh(name, *document, *buffer, model);
            if (!fits) return;
            readOutfitTextures(key, outfitFolder, model);
            model.textureName = key + ".png";
            computeModelNormals(model, true);
        });
        // Assignment replaces a model already stored under this key, whether from an earlier name
        // in the list or from the caller.
        if (loaded && fits) outfits[key] = std::move(model);
    }
}

}  // namespace velkora
