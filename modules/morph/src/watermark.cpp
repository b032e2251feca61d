/*
 * Blends a logo into a texture, centred on a randomly picked non-zero pixel of a mask and shifted
 * where needed to stay inside the texture. Both images come from the resource manager, and
 * everything is checked before the first pixel changes.
 */
#include "velkora/morph/watermark.h"

#include <random>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/resources/decode_image_resource.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/os_utils.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

bool isDeveloperMachine() {
    static const char* const names[] = {"linux_velkora-build-1", "linux_velkora-build-2", "linux_velkora-build-3"};
    const std::string name = getMachineName();
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

void stampWatermark(cv::Mat& texture, const std::string& folder, std::optional<std::uint32_t> seed) {
    // The blend below addresses pixels as cv::Vec3b, so any other type is refused.
    VK_CHECK_EQ(texture.type(), CV_8UC3);
    ResourceManager* manager = ResourceManager::getInstance();
    VK_CHECK(manager != nullptr) << "no resource manager is registered";
    const std::string logoName = joinPath(folder, "logo.png"), maskName = joinPath(folder, "mask.png");
    auto logoResource = manager->getResource(logoName);
    auto maskResource = manager->getResource(maskName);
    VK_CHECK(logoResource->good()) << "missing resource " << logoName;
    VK_CHECK(maskResource->good()) << "missing resource " << maskName;
    const cv::Mat logo = decodeImageResource(*logoResource);
    cv::Mat watermarkMask = decodeImageResource(*maskResource);
    if (watermarkMask.channels() == 3) cv::cvtColor(watermarkMask, watermarkMask, cv::COLOR_BGR2GRAY);
    if (watermarkMask.channels() == 4) cv::cvtColor(watermarkMask, watermarkMask, cv::COLOR_BGRA2GRAY);
    VK_CHECK_EQ(watermarkMask.type(), CV_8UC1);
    VK_CHECK_EQ(logo.type(), CV_8UC4) << "the logo is 8-bit BGRA";
    // Keeps the upper limits of the position below from going negative.
    VK_CHECK(logo.cols <= texture.cols && logo.rows <= texture.rows) << "the logo must fit inside the texture";

    std::vector<cv::Point> candidates;
    cv::findNonZero(watermarkMask, candidates);
    // Must precede the distribution, whose upper bound size() - 1 would wrap round for an empty
    // list.
    if (candidates.empty()) {
        LOG(WARNING) << "Empty watermark mask, no watermark stamped: " << folder;
        return;
    }
    std::random_device device;
    std::mt19937 generator(seed ? *seed : device());
    // A given seed wins; without one, the listed machines use seed 0 and so repeat the same
    // position on every run.
    if (!seed && isDeveloperMachine()) generator.seed(0);
    std::uniform_int_distribution<size_t> pick(0, candidates.size() - 1);
    const cv::Point c = candidates[pick(generator)];

    // Maps mask pixels to texture pixels. With 4096 and 1024 rows the scale is 4, so mask x = 100
    // becomes 400, and a logo 200 wide starts at x0 = 300.
    const int scale = texture.rows / watermarkMask.rows;
    const int x0 = std::max(std::min(scale * c.x - logo.cols / 2, texture.cols - logo.cols), 0);
    const int y0 = std::max(std::min(scale * c.y - logo.rows / 2, texture.rows - logo.rows), 0);
    for (int i = 0; i < logo.rows; ++i)
        for (int j = 0; j < logo.cols; ++j) {
            const cv::Vec4b& l = logo.at<cv::Vec4b>(i, j);
            cv::Vec3b& t = texture.at<cv::Vec3b>(y0 + i, x0 + j);
            const float a = l[3] / 255.f;
            // The cast truncates: 100 under a logo value of 200 with alpha 128 gives 150.196,
            // stored as 150.
            for (int k = 0; k < 3; ++k) t[k] = static_cast<uchar>(t[k] * (1.f - a) + l[k] * a);
        }
}

}  // namespace velkora
