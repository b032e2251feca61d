#pragma once
// Adding one haircut or outfit of the avatar to a scene being assembled for writing:
// a node, a copy of its model with textures at the requested sizes, and for each
// texture whether it travels inside the model file, is written beside it, or is only
// referenced as a static file of the resource library.

#include <map>
#include <string>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

// assetName is the name as listed (a nested library name "set/bob" is looked up in
// assets, and names its textures, by its last component "bob"; static-file paths keep
// the whole name). An unknown asset logs "Unknown asset: " at WARNING and adds nothing;
// an unknown texture word "Unknown texture : ". A size of 0 x 0 keeps a texture's size;
// maskSize is the size for "body_visibility_mask". Written images go to outputFolder;
// one that cannot be written fails a check naming it. staticFiles gets texture name ->
// staticPrefix \ name \ file for textures that stay in the library.
void collectExportAssets(const std::string& assetName, const std::string& nodeName,
                         const std::vector<std::string>& textureWords, bool embedTextures, bool allowStaticFiles,
                         cv::Size textureSize, cv::Size maskSize, const std::map<std::string, ModelData>& assets,
                         std::vector<NodeData>& nodes, std::vector<ModelData>& models, Json::Value& staticFiles,
                         const std::string& outputFolder, const std::string& staticPrefix);

}  // namespace velkora
