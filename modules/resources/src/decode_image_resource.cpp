#include "velkora/resources/decode_image_resource.h"

#include <opencv2/imgcodecs.hpp>

#include <climits>

#include "velkora/core/check.h"

namespace velkora {

cv::Mat decodeImageResource(Resource& resource) {
    std::string bytes = resource.read();
    VK_CHECK_LE(bytes.size(), static_cast<std::size_t>(INT_MAX)) << "Image resource too large: " << resource.name;
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.empty() ? nullptr : &bytes[0]);
    return cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
}

}  // namespace velkora
