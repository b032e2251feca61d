#include "velkora/core/resource_names.h"
#include "velkora/pipeline/export_assets.h"

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "checked_writes.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

bool hasArea(cv::Size size) { return size.width > 0 && size.height > 0; }

// Resizes image to size (bicubic) when size is given and differs; true when it did.
bool resizeTo(cv::Mat& image, cv::Size size) {
    if (!hasArea(size) || image.empty() || image.size() == size) return false;
    cv::Mat resized;
    cv::resize(image, resized, size, 0, 0, cv::INTER_CUBIC);
    image = resized;
    return true;
}

}  // namespace

void collectExportAssets(const std::string& assetName, const std::string& nodeName,
                         const std::vector<std::string>& textureWords, bool embedTextures, bool allowStaticFiles,
                         cv::Size textureSize, cv::Size maskSize, const std::map<std::string, ModelData>& assets,
                         std::vector<NodeData>& nodes, std::vector<ModelData>& models, Json::Value& staticFiles,
                         const std::string& outputFolder, const std::string& staticPrefix) {
    const std::string key = getLastPathComponent(assetName, "\\/");
    const auto found = assets.find(key);
    if (found == assets.end()) {
        LOG(WARNING) << "Unknown asset: " << assetName;
        return;
    }
    NodeData node;
    node.name = nodeName;
    node.mesh = static_cast<std::int32_t>(models.size());
    node.skin = found->second.links.empty() ? -1 : 0;
    nodes.push_back(node);
    models.push_back(found->second);
    ModelData& model = models.back();

    const bool resized = resizeTo(model.texture, textureSize);
    if (!embedTextures) {
        if (allowStaticFiles && !resized) {
            staticFiles[model.textureName] = joinPath(staticPrefix, assetName, resource_names::haircuts::kTexture);
        } else if (!model.texture.empty()) {
            checkFileName(model.textureName);
            writeImageFile(joinPath(outputFolder, model.textureName), model.texture);
        }
        // The model keeps the name and refers to the file by it.
        model.texture.release();
    }

    std::map<std::string, cv::Mat> textures;
    for (const std::string& word : textureWords) {
        bool present = false;
        for (const char* extension : {".jpg", ".png"}) {
            const std::string textureKey = key + "_" + word + extension;
            const auto image = model.additionalTextures.find(textureKey);
            if (image == model.additionalTextures.end()) continue;
            present = true;
            cv::Mat texture = image->second;
            const bool textureResized = resizeTo(texture, word == "body_visibility_mask" ? maskSize : textureSize);
            if (embedTextures) {
                textures[textureKey] = texture;
                break;
            }
            if (allowStaticFiles && !textureResized) {
                staticFiles[textureKey] = joinPath(staticPrefix, assetName, word + ".png");
            } else {
                checkFileName(textureKey);
                writeImageFile(joinPath(outputFolder, textureKey), texture);
            }
            textures[textureKey] = cv::Mat();
            break;
        }
        if (!present) LOG(WARNING) << "Unknown texture : " << word;
    }
    model.additionalTextures.swap(textures);
}

}  // namespace velkora
