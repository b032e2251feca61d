#pragma once
// Small networks in the binary format, built from standard layers: the records of
// a layer graph, and networks whose output is fixed whatever they are fed.
// Used by tests and the demo-resource generator, not by the program.

#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "velkora/dnn/net_description.h"

namespace velkora {

// A layer fed by `inputs` (input i of the layer from inputs[i]).
NetLayerRecord layerRecord(int id, const std::string& name, const std::string& type, cv::dnn::LayerParams params,
                           std::vector<NetPin> inputs);

// A network of the named inputs (outputs of layer 0) and the layers in order.
NetDescription netOf(std::vector<std::string> inputNames, std::vector<NetLayerRecord> layers);

// A network whose output `outputName`, shaped `outputShape`, is `values` whatever
// the input: global average pooling of every input (joined along the channels,
// inputChannels[i] of input i), then a fully connected layer with zero weights and
// `values` as bias, reshaped.
std::string constantNetBytes(const std::vector<std::string>& inputNames, const std::string& outputName,
                             const std::vector<float>& values, const std::vector<int>& outputShape,
                             const std::vector<int>& inputChannels = {3, 1});

// The network of `bytes`; fails a check when they do not read.
cv::dnn::Net readNetBytes(const std::string& bytes);

}  // namespace velkora
