#pragma once
// Paints a target mesh's textures from a source mesh of the same shape but another UV
// layout: closest-point UVs per vertex, barycentric remap per texel, bicubic sampling,
// then two inpainting passes for what the transfer cannot reach.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"

namespace velkora {

// inputMask (CV_8UC1, the target texture's size) per texel: 0 fill only, 85 keep,
// 170 or more transfer and fill coarsely, other values transfer only. transferredMask
// receives 255 where a texel was transferred. wrapRect (nullable): one horizontal period
// of the source texture (its x and width). faceIndexMap (nullable): rasterizeUvFaces of the
// target's UVs at its texture's size, found ahead by a caller that knows the layout early.
void transferTexture(const Mesh& sourceMesh, const cv::Mat& inputMask, Mesh& targetMesh, cv::Mat& transferredMask,
                     const cv::Rect* wrapRect = nullptr, const std::vector<size_t>* faceIndexMap = nullptr);

// For every texel (x + y * width) the last face whose UV triangle covers it, or the largest
// size_t when none does. Faces with non-finite UVs cover nothing.
void rasterizeUvFaces(const std::vector<std::vector<cv::Point2d>>& uvMapping, cv::Size size,
                      std::vector<size_t>& faceIndexMap);

}  // namespace velkora
