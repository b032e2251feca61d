#pragma once
// Fixtures of the face tests: networks written in the binary format and read back
// by our reader, and a resource store packed through the encrypted policy.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>
#include <opencv2/dnn.hpp>

#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/dnn/net_description.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/dnn/net_writer.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"

namespace velkora::testing {

// A landmark template file: the canonical template in a frame of width x height, with that
// frame as row 0.
inline std::string templateText(float width, float height) {
    const cv::Mat points = getCanonicalLandmarks(cv::Size(512, 512)) * (width / 512.f);
    std::ostringstream s;
    s.precision(9);
    s << width << " " << height << "\n";
    for (int i = 0; i < 68; ++i) s << points.at<float>(i, 0) << " " << points.at<float>(i, 1) << "\n";
    return s.str();
}

inline NetLayerRecord layerRecord(int id, const std::string& name, const std::string& type,
                                  cv::dnn::LayerParams params, std::vector<NetPin> inputs) {
    NetLayerRecord r;
    r.id = id;
    r.name = name;
    r.type = type;
    r.params = std::move(params);
    r.inputs = inputs;
    for (const NetPin& pin : inputs) r.inputLayers.insert(pin.layerId);
    return r;
}

inline NetDescription netOf(std::vector<std::string> inputNames, std::vector<NetLayerRecord> layers) {
    NetDescription d;
    d.inputNames = std::move(inputNames);
    d.inputLayer.id = 0;
    d.inputLayer.name = "_input";
    d.inputLayer.type = "__NetInputLayer__";
    d.layers = std::move(layers);
    return d;
}

// A network whose output, shaped `outputShape`, is `values` whatever the input:
// global average pooling of every input (joined along the channels), then a fully
// connected layer with zero weights and `values` as bias.
inline std::string constantNetBytes(const std::vector<std::string>& inputNames, const std::string& outputName,
                                    const std::vector<float>& values, const std::vector<int>& outputShape,
                                    const std::vector<int>& inputChannels = {3, 1}) {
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

inline cv::dnn::Net readBack(const std::string& bytes) {
    cv::dnn::Net net;
    if (!readNet(net, bytes.data(), bytes.size())) throw std::runtime_error("fixture network does not read");
    return net;
}

// A detection output row: image id, label, confidence, corners as fractions.
inline std::vector<float> detectionRow(float confidence, float x1, float y1, float x2, float y2) {
    return {0.0f, 1.0f, confidence, x1, y1, x2, y2};
}

inline std::string detectorBytes(const std::vector<std::vector<float>>& rows) {
    std::vector<float> values;
    for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    return constantNetBytes({"data"}, "detection_out", values, {1, 1, static_cast<int>(rows.size()), 7});
}

class FixtureStore {
public:
    FixtureStore() {
        char pattern[] = "/tmp/velkora_faces_XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
    }
    ~FixtureStore() {
        ResourceManager::setInstance(nullptr);
        removeDirectoryRecursive(root_, true);
    }
    // Path of a source file under its logical name ('/'-separated); parents are created.
    std::string sourcePath(const std::string& name) {
        const std::string path = root_ + "/src/" + name;
        createDirectories(getDirectory(path));
        return path;
    }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(sourcePath(name), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    void writeBytes(const std::string& name, const void* data, size_t size) {
        std::ofstream(sourcePath(name), std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
    }
    // Packs the source folder and registers the store.
    void pack() {
        ASSERT_TRUE(packResources(root_ + "/src", root_ + "/store", policy()));
        manager_ = std::make_unique<ResourceManagerFilesystem>(root_ + "/store", policy());
        ResourceManager::setInstance(manager_.get());
    }

private:
    static std::unique_ptr<ResourcePolicy> policy() {
        return std::make_unique<ResourcePolicyEncrypted>(true, std::make_unique<ResourceEncryptor>());
    }
    std::string root_;
    std::unique_ptr<ResourceManagerFilesystem> manager_;
};

// The message of the CheckFailure that `f` throws; "" when it throws none.
template <typename F>
std::string checkMessage(F&& f) {
    try {
        f();
    } catch (const CheckFailure& e) {
        return e.message();
    }
    return "";
}

}  // namespace velkora::testing
