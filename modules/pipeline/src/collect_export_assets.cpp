/*
 * Adds one named asset to an export as a node plus its model, then has the model's textures
 * embedded or placed as files according to the flags. Nodes refer to models by index, so the node
 * is numbered just before its model is appended.
 */
#include "velkora/pipeline/export_assets.h"

#include <glog/logging.h>

#include "checked_writes.h"
#include "texture_placement.h"
#include "velkora/core/resource_names.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
void collectExportAssets(const std::string& assetName, const std::string& nodeName,
                         const std::vector<std::string>& textureWords, bool embedTextures, bool allowStaticFiles,
                         cv::Size textureSize, cv::Size maskSize, const std::map<std::string, ModelData>& assets,
                         std::vector<NodeData>& nodes, std::vector<ModelData>& models, Json::Value& staticFiles,
                         const std::string& outputFolder, const std::string& staticPrefix) {
    const std::string key = keyOfName(assetName);
    const auto found = assets.find(key);
    // An unknown name is skipped before either list changes, so the export continues without it.
    if (found == assets.end()) {
        LOG(WARNING) << "Unknown asset: " << assetName;
        return;
    }
    NodeData node;
    node.name = nodeName;
    // The index the model is about to get: with two models present it is 2.
    node.mesh = static_cast<std::int32_t>(models.size());
    // Without bone links the node has no skin (-1); otherwise it uses skin 0.
    node.skin = found->second.links.empty() ? -1 : 0;
    nodes.push_back(node);
    models.push_back(found->second);
    // Placement works on the exported copy; the reference is valid only while `models` does not
    // grow.
    ModelData& model = models.back();

    TexturePlacement placement;
    placement.embed = embedTextures;
    placement.allowStaticFiles = allowStaticFiles;
    placement.staticFolder = joinPath(staticPrefix, key);
    placement.outputFolder = outputFolder;
    placeMainTexture(model, textureSize, placement, staticFiles);
    const auto sizeOf = [&](const std::string& word) {
        return word == resource_names::texture_maps::kBodyVisibilityMask ? maskSize : textureSize;
    };
    placeAdditionalTextures(model, key + "_", textureWords, sizeOf, placement, staticFiles);
}

}  // namespace velkora
