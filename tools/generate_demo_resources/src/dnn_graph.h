#pragma once
// A network of the library's standard layers, built layer by layer and written in
// the binary network format. Ids are layer ids; the inputs are pins of layer 0.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/dnn/net_description.h"

namespace velkora::demo {

class DnnGraph {
public:
    explicit DnnGraph(std::vector<std::string> inputNames);

    // Pin of network input i.
    static NetPin input(int i) { return {0, i}; }

    // A layer fed by `inputs`; returns its output pin 0. Names are made unique
    // from `type` unless given.
    NetPin add(const std::string& type, cv::dnn::LayerParams params, const std::vector<NetPin>& inputs,
               const std::string& name = "");

    // Convolution with weights out x in x kh x kw (CV_32F, 4-D) and a bias per
    // output, padded so that the output keeps the input's size.
    NetPin conv(NetPin in, const cv::Mat& weights, const std::vector<float>& bias);
    // Average or maximum pooling over kh x kw windows with the given strides.
    NetPin pool(NetPin in, const char* kind, int kh, int kw, int strideH, int strideW);
    // (shift + scale x) ^ power.
    NetPin power(NetPin in, float power, float scale, float shift);
    NetPin sum(NetPin a, NetPin b, float coeffA, float coeffB);
    NetPin product(NetPin a, NetPin b);
    NetPin reshape(NetPin in, const std::vector<int>& shape, const std::string& name = "");
    NetPin softmax(NetPin in, int axis);
    NetPin concat(const std::vector<NetPin>& in, int axis);
    // Elements [begin, begin + size) of every axis (size -1: to the end).
    NetPin slice(NetPin in, const std::vector<int>& begin, const std::vector<int>& size);
    // Fully connected over everything from axis 1: weights outputs x inputs.
    NetPin innerProduct(NetPin in, const cv::Mat& weights, const std::vector<float>& bias,
                        const std::string& name = "");

    std::string bytes() const;

private:
    NetDescription net_;
    int nextId_ = 1;
};

}  // namespace velkora::demo
