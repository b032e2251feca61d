#pragma once
// Geometry-map operations of the head: the bald map under the hair, and the smoothing of
// hair multipliers. Maps are CV_32FC1 and wrap horizontally.

#include <opencv2/core.hpp>

namespace velkora {

// Inside full hair where the hair is not below the lifted scalp, the hair surface shifted by
// a membrane so that it meets the scalp at the border; elsewhere the scalp plus 0.001 x mask.
void computeBaldMap(const cv::Mat& baldMap, cv::Mat& hairMap, const cv::Mat& hairMask);

// Pulls values above 1 towards 1 through one smooth correction field; empty maps are left alone.
void smoothHairMultipliers(cv::Mat& hairMultipliers);

}  // namespace velkora
