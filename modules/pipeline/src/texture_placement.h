#pragma once
// Where an exported model's textures go: inside the model file, written beside it, or
// left in the resource library as static files. Shared by the body and its assets.

#include <functional>
#include <string>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora {

struct TexturePlacement {
    bool embed = false;
    bool allowStaticFiles = false;
    std::string staticFolder;  // library folder of the model's textures
    std::string outputFolder;  // where written images go
};

// Resizes image bicubically to size when size is given (both sides above 0) and
// differs; true when it did.
bool resizeTo(cv::Mat& image, cv::Size size);

// Places the model's own texture: resized to size, then kept inside the model when
// embedded; otherwise, unresized and when allowed, a static file (the library's
// texture.png in staticFolder), else written under its name. Outside the model file
// only the name stays. A model without a texture image that would have been embedded
// or written loses its texture name (ERROR), so it never names a missing file.
void placeMainTexture(ModelData& model, cv::Size size, const TexturePlacement& placement, Json::Value& staticFiles);

// Replaces the model's additional textures by those the words name: per word the first
// of keyPrefix + word + ".jpg" / ".png" present, at sizeOf(word); an image embedded
// stays in the model, otherwise it becomes a static file (unresized, when allowed) or
// is written, and the model keeps its key with an empty image. A word with neither
// logs "Unknown texture : " at WARNING.
void placeAdditionalTextures(ModelData& model, const std::string& keyPrefix, const std::vector<std::string>& words,
                             const std::function<cv::Size(const std::string& word)>& sizeOf,
                             const TexturePlacement& placement, Json::Value& staticFiles);

}  // namespace velkora
