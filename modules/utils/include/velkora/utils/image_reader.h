#pragma once
// Image reading that also reports the colour space of a JPEG's embedded profile.

#include <opencv2/core.hpp>
#include <string>

namespace velkora {

// Decodes `filename` as cv::imread(filename, flags) does, EXIF orientation
// included. When `colorSpace` is not null it receives an IccColorSpace code:
// the profile's space for a decoded JPEG, Unspecified for anything else.
cv::Mat imread(const std::string& filename, int flags, int* colorSpace);

}  // namespace velkora
