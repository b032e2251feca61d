/*
 * Joins folder and file into a resource name, opens that resource in the store and decodes it into
 * an image.
 */
#include "template_image.h"

#include "velkora/core/check.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

cv::Mat templateImage(const std::string& templateDir, const char* file) {
    const std::string name = joinPath(templateDir, file);
    auto resource = ResourceManager::getInstance()->getResource(name);
    // Checked before decoding, so that a missing resource and undecodable bytes give different
    // messages.
    VK_CHECK(resource->good()) << "missing template resource " << name;
    cv::Mat image = decodeImageResource(*resource);
    VK_CHECK(!image.empty()) << "the template resource " << name << " is no image";
    return image;
}

}  // namespace velkora
