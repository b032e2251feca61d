#pragma once
#include <opencv2/dnn.hpp>

namespace velkora::detail {

// The layer factory's constructor for "Convolution".
cv::Ptr<cv::dnn::Layer> createExtendedConvolution(cv::dnn::LayerParams& params);

}  // namespace velkora::detail
