#pragma once
// Lighting removal on an aligned face crop.

#include <opencv2/core.hpp>

namespace velkora {

// Evens out the lighting of an 8-bit BGR image in place. The relighting networks
// (relighting/net_rgb.bin, and relighting/net_mix.bin unless rgbOnly) see a 256 x 256
// copy; their result is smoothed against net_rgb's by texture blending, and only that
// low-resolution change is scaled up and added, so the image keeps its own detail.
// On any failure the image is unchanged.
void removeLighting(cv::Mat& image, bool rgbOnly);

}  // namespace velkora
