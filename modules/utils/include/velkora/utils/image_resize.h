#pragma once
// Resizing by repeated halving, and similarity warps built on it.

#include <opencv2/core.hpp>

namespace velkora {

// Resizes to `finalSize` (fx = fy = 0) or by the factors fx, fy (finalSize 0x0),
// halving with `interpolation` while both sides stay above twice the target, then
// resizing once. Scaling up logs a warning and resizes directly. A result of the
// source's own size shares its pixels. Bad arguments throw CheckFailure.
cv::Mat resizeImagePyramidal(const cv::Mat& srcImage, cv::Size finalSize, double fx, double fy,
                             int interpolation);

// dst = src when it already has `size`, else its pyramidal cubic resize.
void resizeIfNeeded(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// Maps `srcImage` by the 2x3 CV_64FC1 similarity sRT = s*R | t: rotation and
// translation by an affine warp at 1/s of the final resolution, then the scale
// by resizeImagePyramidal. With dstSize given (both sides > 0; both <= 0 means
// none) the result has exactly that size, padded with `borderValue`; otherwise
// it is the source's size times s.
cv::Mat warpSimilarity(const cv::Mat& srcImage, const cv::Mat& sRT, cv::Size dstSize,
                       const cv::Scalar& borderValue, int interpolation);

}  // namespace velkora
