#pragma once
// The layers of the face-api networks as the library's standard layers, channels first:
// TensorFlow's "same" padding (the extra row and column at the bottom and right),
// filters turned from kh x kw x in x out into out x in x kh x kw, batch norms folded
// into the convolution before them.

#include <vector>

#include <opencv2/core.hpp>

#include "dnn_graph.h"
#include "tfjs_weights.h"

namespace velkora::demo {

// A convolution of TF.js filters (kh x kw x in x out) with a bias (empty: none),
// the input channels taken in `inputOrder` (input channel c reads the filters' channel
// inputOrder[c]; empty: as they are).
NetPin addTfConv(DnnGraph& g, NetPin in, const TfjsTensor& filters, const std::vector<float>& bias, int stride,
                 const std::vector<int>& inputOrder = {}, const std::string& name = "");

// A depthwise convolution of TF.js filters (kh x kw x channels x 1), each output
// channel then scaled and shifted (empty: not) before the bias.
NetPin addTfDepthwise(DnnGraph& g, NetPin in, const TfjsTensor& filters, int stride,
                      const std::vector<float>& scale = {}, const std::vector<float>& shift = {});

// Depthwise then pointwise convolution, the bias after both.
NetPin addTfSeparable(DnnGraph& g, NetPin in, const TfjsWeights& w, const std::string& prefix, int stride);

// The folding factors of a TF batch norm: y = x scale + shift.
void batchNormFactors(const TfjsWeights& w, const std::string& prefix, double epsilon, std::vector<float>& scale,
                      std::vector<float>& shift);

NetPin addRelu(DnnGraph& g, NetPin in);
NetPin addRelu6(DnnGraph& g, NetPin in);
// x scale[c] + shift[c] per channel.
NetPin addScaleShift(DnnGraph& g, NetPin in, const std::vector<float>& scale, const std::vector<float>& shift);
NetPin addSum(DnnGraph& g, const std::vector<NetPin>& in);
// Pooling of k x k windows at stride s; "same" padding (the maximum ignores it) or none.
NetPin addTfPool(DnnGraph& g, NetPin in, const char* kind, int k, int s, bool same);
// Channels last, then flat: 1 x (h w c).
NetPin addChannelsLastFlat(DnnGraph& g, NetPin in);

// The values of a tensor as a vector (a bias).
inline std::vector<float> valuesOf(const TfjsTensor& t) { return t.values; }

// Fully connected from a TF.js matrix (in x out), each output scaled and shifted after
// the bias: y_j = (x W_j + b_j) scale + shift[j].
NetPin addTfDense(DnnGraph& g, NetPin in, const TfjsTensor& weights, const TfjsTensor& bias, const std::string& name,
                  float scale = 1.0f, const std::vector<float>& shift = {}, const std::vector<int>& outputOrder = {});

}  // namespace velkora::demo
