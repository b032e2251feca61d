#pragma once
#include <opencv2/dnn.hpp>

namespace velkora::detail {

// The layer factory's constructor for "InnerProduct".
cv::Ptr<cv::dnn::Layer> createExtendedInnerProduct(cv::dnn::LayerParams& params);

}  // namespace velkora::detail
