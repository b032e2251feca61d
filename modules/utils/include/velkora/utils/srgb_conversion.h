#pragma once
// In-place conversion of wide-gamut photographs to sRGB.

#include <opencv2/core.hpp>

namespace velkora {

// Converts a CV_8UC3 (BGR) image from the IccColorSpace `colorSpace` to sRGB in
// place, row stripes in parallel. Unspecified and images of other types are left
// as they are; an unknown code logs an error and leaves the image unchanged.
void convertIccToSrgb(cv::Mat& image, int& colorSpace);

}  // namespace velkora
