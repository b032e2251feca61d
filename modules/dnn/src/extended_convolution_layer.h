#pragma once
#include <opencv2/dnn.hpp>

namespace velkora::detail {

// The layer factory's constructor for "Convolution".
cv::Ptr<cv::dnn::Layer> createExtendedConvolution(cv::dnn::LayerParams& params);
// The layer factory's constructor for "Deconvolution": up to four blobs, blob 1 the bias.
cv::Ptr<cv::dnn::Layer> createExtendedDeconvolution(cv::dnn::LayerParams& params);

}  // namespace velkora::detail
