#pragma once
// A network in the binary format as plain records: what the writer stores and
// what the reader parses before it builds a cv::dnn::Net.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

namespace velkora {

// (layer id, output index) of one connection.
struct NetPin {
    std::int32_t layerId = 0;
    std::int32_t outputIndex = 0;
};

struct NetLayerRecord {
    std::int32_t id = 0;
    std::string name;
    std::string type;
    cv::dnn::LayerParams params;  // dictionary and blobs
    std::vector<NetPin> inputs;   // input i of this layer is fed by inputs[i]
    std::set<int> inputLayers;
    std::set<int> requiredOutputs;
    std::vector<NetPin> consumers;
    std::uint8_t skip = 0;
    std::int32_t flag = 0;
};

struct NetDescription {
    std::vector<std::string> inputNames;
    NetLayerRecord inputLayer;  // layer 0
    std::vector<NetLayerRecord> layers;
};

// The parameter that carries the reader's kernel-mode permission to the layers.
inline constexpr const char* kKernelModeAllowedKey = "kernel_mode_allowed";

}  // namespace velkora
