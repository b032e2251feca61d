#pragma once
// Pieces shared by the extended convolution and fully connected layers.
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/dnn/shape_utils.hpp>

namespace velkora::detail {

inline constexpr const char* kConvFunction = "ExtendedConvolutionLayer";
inline constexpr const char* kInnerProductFunction = "ExtendedInnerProductLayer";

// Kernel mode: kernels installed now and permitted by the reader for this record.
bool kernelModeFor(const cv::dnn::LayerParams& params);

// One activation at most, and no batch norm: the graph offers every scale-shift layer
// as an activation too, and attaching one would drop the layer that follows it.
bool acceptsActivation(const cv::Ptr<cv::dnn::ActivationLayer>& attached,
                       const cv::Ptr<cv::dnn::ActivationLayer>& offered);

// Values not above 0 times `slope`, in place.
void applyLeakySlope(float* data, std::size_t n, float slope);

// A library layer followed by the built-in leaky ReLU of "relu_slope"; an attached
// activation replaces the slope, and nothing is folded into the layer while the
// slope applies (it must run after the layer's own output).
cv::Ptr<cv::dnn::Layer> withLeakySlope(cv::Ptr<cv::dnn::Layer> inner, float slope);

}  // namespace velkora::detail
