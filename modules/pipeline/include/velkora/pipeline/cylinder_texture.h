#pragma once
// Margins of textures in the cylinder-with-hat unwrapping, and the normal map derived
// from a texture's brightness.

#include <opencv2/core.hpp>

namespace velkora {

// output = [last columns | input | first columns] (each strip about wrapFraction of the
// width, so seam-crossing triangles read one continuous region), bandHeight rows
// repeating the first row on top, then bandHeight rows repeating the last row and
// bandHeight rows of fill colour below. The fill is the geometric median of the last
// two rows (alpha 0) when fillWithMedianColor, else zero. padTo1024 adds zero columns
// on the right and zero rows below up to 1024; a result already 1024 or wider is
// logged and kept. input: 8-bit, 1, 3 or 4 channels (3 or 4 for the median fill).
void addCylinderTextureMargins(cv::Mat& output, const cv::Mat& input, bool fillWithMedianColor,
                               float wrapFraction, int bandHeight, bool padTo1024);

// 8-bit BGR normal map of the texture's size: red and green the horizontal and vertical
// brightness slopes around 127, blue from their magnitude, box-smoothed. invertGreen
// flips the green channel. texture: CV_8UC1, CV_8UC3 (BGR) or CV_8UC4 (BGRA).
void computeNormalMapFromTexture(const cv::Mat& texture, cv::Mat& output, bool invertGreen);

}  // namespace velkora
