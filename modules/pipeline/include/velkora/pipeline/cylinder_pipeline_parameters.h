#pragma once
// Fixed constants of the head's cylinder-with-hat unwrapping: the geometry image of
// radii (hat rings from the pole to the equator, then the cylinder from top to bottom)
// and its texture. Never read from a file.

#include <opencv2/core.hpp>

namespace velkora {

struct CylinderPipelineParameters {
    int smoothedHatRings = 5;
    int hatSmoothingIterations = 300;
    cv::Size faceImageSize{512, 512};
    cv::Size cylinderWithHatTextureImageSize{512, 512};
    cv::Size cylinderWithHatGeometryImageSize{256, 256};
    cv::Point3f cylinderCenter{0.f, -0.1f, 0.05f};
    int cylinderColumns = 256;
    int cylinderRows = 206;
    int hatColumns = 256;
    int hatRows = 50;
    float cylinderTopY = -0.1f;
    float cylinderBottomY = 0.25f;
    float faceCenterColumn = 128.f;
    float faceCenterRow = 120.f;
    float faceRadius = 0.1f;
    int texturePadRows = 64;
    float textureWrapFraction = 0.1875f;
};

}  // namespace velkora
