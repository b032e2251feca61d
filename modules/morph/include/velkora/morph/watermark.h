#pragma once
// Alpha-blends a logo from the resources onto a texture at a random allowed place.

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace velkora {

// folder: logical resource folder holding "logo.png" (8-bit BGRA) and "mask.png" (allowed
// logo centres). seed: the draw's seed; without one it is random, or 0 on a build machine.
void stampWatermark(cv::Mat& texture, const std::string& folder, std::optional<std::uint32_t> seed = std::nullopt);

// True on the fixed build machines, whose draws repeat.
bool isDeveloperMachine();

}  // namespace velkora
