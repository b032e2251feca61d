#pragma once
// A slightly cartoon-like look for generated textures: edge-preserving smoothing of
// one region and, when no region is given, darkening of fine dark lines.

#include <opencv2/core.hpp>
#include <vector>

namespace velkora {

// texture: 8-bit BGR, changed in place. region: nullable; without it the default
// regions (laid out for 2048 x 2048, scaled to the texture) are used.
void stylizeTexture(cv::Mat& texture, const cv::Rect* region);

// Darkens fine dark detail in the lightness channel inside each region, in place.
void cartoonifyRegions(const std::vector<cv::Rect>& regions, cv::Mat& texture);

// The default regions for a texture of the given size.
std::vector<cv::Rect> defaultStylizationRegions(const cv::Size& textureSize);

}  // namespace velkora
