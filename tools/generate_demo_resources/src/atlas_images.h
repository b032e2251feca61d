#pragma once
// The images painted in the mannequin's atlas: skin textures, material maps and the
// masks the texturing stages read. Every texel is painted from the point of the
// mannequin it shows, so all images line up with the UV layout.

#include <opencv2/core.hpp>

#include "velkora/demo_resources/mannequin.h"

namespace velkora::demo {

// Per subtype folder.
struct TemplateImages {
    cv::Mat labels;            // 85 keeps the template, 255 takes the generated head, 170 the eyes
    cv::Mat ambientOcclusion;  // three channels
    cv::Mat skinBlending;      // one channel: 255 keeps the generated head's colour
    cv::Mat teeth;             // one channel, non-zero on the mouth line
    cv::Mat eyes;              // 2048 x 2048: 255 iris, other non-zero values sclera
};

// Per gender folder.
struct GenderImages {
    cv::Mat texture, darkTexture;  // the light and the dark skin variant
    cv::Mat metallic, roughness, normal;
    cv::Mat cloth;  // one channel, 255 on clothing
};

TemplateImages paintTemplateImages(const Mannequin& m);
GenderImages paintGenderImages(const Mannequin& m, bool female);

}  // namespace velkora::demo
