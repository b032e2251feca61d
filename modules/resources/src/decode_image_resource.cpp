#include "velkora/resources/decode_image_resource.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>

#include "velkora/core/check.h"

namespace velkora {

cv::Mat decodeImageResource(Resource& resource) {
    std::string bytes = resource.read();
    VK_CHECK(!bytes.empty()) << "The image resource is empty: " << resource.name;
    VK_CHECK_LE(bytes.size(), static_cast<std::size_t>(INT_MAX)) << "Image resource too large: " << resource.name;
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, &bytes[0]);
    cv::Mat image = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
    // An empty image would reach a texture or a mask as if it were one.
    VK_CHECK(!image.empty()) << "Cannot decode the image resource " << resource.name;
    return image;
}

}  // namespace velkora
