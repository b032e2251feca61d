#include "velkora/dnn/net_builders.h"

#include "velkora/core/check.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/dnn/net_writer.h"

namespace velkora {

NetLayerRecord layerRecord(int id, const std::string& name, const std::string& type, cv::dnn::LayerParams params,
                           std::vector<NetPin> inputs) {
    NetLayerRecord r;
    r.id = id;
    r.name = name;
    r.type = type;
    r.params = std::move(params);
    for (const NetPin& pin : inputs) r.inputLayers.insert(pin.layerId);
    r.inputs = std::move(inputs);
    return r;
}

NetDescription netOf(std::vector<std::string> inputNames, std::vector<NetLayerRecord> layers) {
    NetDescription d;
    d.inputNames = std::move(inputNames);
    d.inputLayer.id = 0;
    d.inputLayer.name = "_input";
    d.inputLayer.type = "__NetInputLayer__";
    d.layers = std::move(layers);
    return d;
}

std::string constantNetBytes(const std::vector<std::string>& inputNames, const std::string& outputName,
                             const std::vector<float>& values, const std::vector<int>& outputShape,
                             const std::vector<int>& inputChannels) {
    VK_CHECK(!inputNames.empty());
    VK_CHECK_LE(inputNames.size(), inputChannels.size()) << "every input needs its channel count";
    VK_CHECK(!values.empty());
    cv::dnn::LayerParams pool;
    pool.set("pool", "AVE");
    pool.set("global_pooling", true);
    std::vector<NetLayerRecord> layers;
    std::vector<NetPin> pooled;
    int channels = 0;
    for (std::size_t i = 0; i < inputNames.size(); ++i) {
        const int id = static_cast<int>(layers.size()) + 1;
        layers.push_back(layerRecord(id, "pool" + std::to_string(i), "Pooling", pool, {{0, static_cast<int>(i)}}));
        pooled.push_back({id, 0});
        channels += inputChannels[i];
    }
    if (pooled.size() > 1) {
        cv::dnn::LayerParams concat;
        concat.set("axis", 1);
        const int id = static_cast<int>(layers.size()) + 1;
        layers.push_back(layerRecord(id, "concat", "Concat", concat, pooled));
        pooled = {{id, 0}};
    }
    cv::dnn::LayerParams fc;
    fc.set("num_output", static_cast<int>(values.size()));
    fc.blobs = {cv::Mat::zeros(static_cast<int>(values.size()), channels, CV_32F), cv::Mat(values, true).reshape(1, 1)};
    const int fcId = static_cast<int>(layers.size()) + 1;
    layers.push_back(layerRecord(fcId, "fc", "InnerProduct", fc, pooled));
    cv::dnn::LayerParams reshape;
    reshape.set("dim", cv::dnn::DictValue::arrayInt(outputShape.data(), static_cast<int>(outputShape.size())));
    layers.push_back(layerRecord(fcId + 1, outputName, "Reshape", reshape, {{fcId, 0}}));
    return writeNet(netOf(inputNames, std::move(layers)));
}

cv::dnn::Net readNetBytes(const std::string& bytes) {
    cv::dnn::Net net;
    VK_CHECK(readNet(net, bytes.data(), bytes.size())) << "the network bytes do not read";
    return net;
}

}  // namespace velkora
