#pragma once
// Fills masked texels of an 8-bit image with a smooth membrane solved at a working size.

#include <opencv2/core.hpp>

namespace velkora {

// mask: CV_8UC1, non-zero = fill. validMask (nullable): non-zero texels may serve as boundary
// values. epsilon pulls regions without any boundary towards fillValue. Only masked texels
// of the image change.
void inpainting2D(cv::Mat& image, const cv::Mat& mask, cv::Size workingSize, const cv::Mat* validMask, float epsilon,
                  const cv::Scalar& fillValue, bool wrapX, bool wrapY);

}  // namespace velkora
