#pragma once
// Hair before the meshes are built: the hair colour of the photograph, and the clean-up
// of the head network's two hair maps in the cylinder-with-hat texture unwrapping.

#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// Rows from the bottom of the texture unwrapping that the upward fill of the hair mask
// leaves alone; above them lies the hat.
inline constexpr int hairProcessingRows = 412;

// The hair colour (blue, green, red, 0) of an 8-bit BGR photograph with its 68
// landmarks; (-1, -1, -1, 0) when too little hair was found.
cv::Scalar segmentHairStep(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks);

// Post-processes the predicted hair mask and hair multipliers (CV_32FC1, one size) in
// place: the hat filled upwards, the mask strengthened by `scale` while mask x
// multiplier keeps its value, and predictedHairMaskForHaircut derived from the mask;
// with rotationCorrection both masks are cleaned and smoothed as well.
void transformHairFromPrediction(cv::Mat& predictedHairMask, cv::Mat& predictedHairMultipliers,
                                 cv::Mat& predictedHairMaskForHaircut, bool rotationCorrection, float scale);

// Keeps the largest hair region of a 0/1 CV_32FC1 mask and fills the background holes
// inside it: every hole in the upper half, only small ones in the lower half.
void cleanBinaryHairMask(cv::Mat& mask);

// True when no row of the CV_32FC1 mask sums to its width.
bool hasNoFullRow(const cv::Mat& mask);

}  // namespace velkora
