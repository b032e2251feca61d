#pragma once
// Growing integer rectangles about their centre.

#include <opencv2/core.hpp>

namespace velkora {

// Widens the shorter side to the longer one about the centre; changes `rect`
// and returns a copy.
cv::Rect makeSquareRect(cv::Rect& rect);

// Scales width and height by `factor` about the centre; changes `rect` and
// returns a copy.
cv::Rect scaleRect(cv::Rect& rect, float factor);

}  // namespace velkora
