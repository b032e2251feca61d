#pragma once
// Bicubic sampling (Keys, a = -0.75, as INTER_CUBIC) of one point with a
// replicated border and an optional validity mask.

#include <opencv2/core.hpp>

namespace velkora {

// Samples a CV_32FC1 image at `point`. Taps whose byte in `mask` (8-bit, one
// channel, at least the image's size; null for none) is 0 are left out and the
// rest renormalised; NaN when every tap is left out or a coordinate is NaN.
float interpolateBicubic(const cv::Mat& image, cv::Point2f point, const cv::Mat* mask);

// The same for an 8-bit image of 1 to 4 channels; components past the image's
// channels are 0. A NaN coordinate gives (NaN, NaN, NaN, 0).
cv::Scalar interpolateBicubicColor(const cv::Mat& image, cv::Point2f point, const cv::Mat* mask);

// interpolateBicubicColor without a mask of each of `count` 8-bit images of one size at
// one point, the same values into out[0 .. count): the taps and weights are found once.
void interpolateBicubicColors(const cv::Mat* images, size_t count, cv::Point2f point, cv::Scalar* out);

}  // namespace velkora
