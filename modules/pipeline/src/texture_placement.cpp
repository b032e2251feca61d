#include "texture_placement.h"

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "checked_writes.h"
#include "velkora/core/resource_names.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// Textures are named after their asset, so a nested asset name ("styles/bob") puts its
// textures into a subfolder of the same name.
void writeNamedTexture(const std::string& folder, const std::string& name, const cv::Mat& image) {
    const std::string path = joinPath(folder, relativePathOfName(name));
    createFolder(getDirectory(path));
    writeImageFile(path, image);
}

}  // namespace

bool resizeTo(cv::Mat& image, cv::Size size) {
    if (size.width <= 0 || size.height <= 0 || image.empty() || image.size() == size) return false;
    cv::Mat resized;
    cv::resize(image, resized, size, 0, 0, cv::INTER_CUBIC);
    image = resized;
    return true;
}

void placeMainTexture(ModelData& model, cv::Size size, const TexturePlacement& placement, Json::Value& staticFiles) {
    const bool resized = resizeTo(model.texture, size);
    const bool staticFile = !placement.embed && placement.allowStaticFiles && !resized;
    if (model.texture.empty() && !staticFile) {
        // Neither embedded nor written: the model must not name an image that is not there.
        if (!model.textureName.empty()) LOG(ERROR) << "No texture to export for " << model.textureName;
        model.textureName.clear();
        return;
    }
    if (placement.embed) return;
    if (staticFile) {
        staticFiles[model.textureName] = joinPath(placement.staticFolder, resource_names::haircuts::kTexture);
    } else {
        writeNamedTexture(placement.outputFolder, model.textureName, model.texture);
    }
    // The model keeps the name and refers to the file by it.
    model.texture.release();
}

void placeAdditionalTextures(ModelData& model, const std::string& keyPrefix, const std::vector<std::string>& words,
                             const std::function<cv::Size(const std::string& word)>& sizeOf,
                             const TexturePlacement& placement, Json::Value& staticFiles) {
    std::map<std::string, cv::Mat> textures;
    for (const std::string& word : words) {
        bool present = false;
        for (const char* extension : {".jpg", ".png"}) {
            const std::string key = keyPrefix + word + extension;
            const auto found = model.additionalTextures.find(key);
            if (found == model.additionalTextures.end()) continue;
            present = true;
            cv::Mat image = found->second;
            const bool resized = resizeTo(image, sizeOf(word));
            if (placement.embed) {
                textures[key] = image;
                break;
            }
            if (placement.allowStaticFiles && !resized) {
                // The library keeps its maps as PNG whatever the model calls them.
                staticFiles[key] = joinPath(placement.staticFolder, word + ".png");
            } else {
                writeNamedTexture(placement.outputFolder, key, image);
            }
            textures[key] = cv::Mat();
            break;
        }
        if (!present) LOG(WARNING) << "Unknown texture : " << word;
    }
    model.additionalTextures.swap(textures);
}

}  // namespace velkora
