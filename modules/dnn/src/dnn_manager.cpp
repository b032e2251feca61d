/*
 * Runs a network named by a request on images and returns its outputs by name. The request's maps
 * are looked up by model id, the network is read afresh from the resource manager, each image
 * becomes an input blob, and one forward pass yields all outputs. The single-image form wraps that
 * run and picks one result.
 */
#include "velkora/dnn/dnn_manager.h"

#include <glog/logging.h>
#include <opencv2/dnn.hpp>

#include "velkora/core/check.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/resources/resource_manager.h"

namespace velkora {

DnnManager::~DnnManager() = default;

void DnnManager::runSingle(const cv::Mat& input, const DnnRunRequest& request, cv::Mat& output) {
    std::map<std::string, cv::Mat> outputs;
    run({input}, request, outputs);
    // This happens when the request lists no outputs for the model, as run then adds nothing to
    // the map.
    if (outputs.empty()) {
        LOG(ERROR) << "The network of model " << request.modelId << " gave no output";
        output = cv::Mat();
        return;
    }
    output = outputs.begin()->second;
}

void DnnManagerOpenCV::run(const std::vector<cv::Mat>& inputs, const DnnRunRequest& request,
                           std::map<std::string, cv::Mat>& outputs) {
    const int64 start = cv::getTickCount();
    const std::string& resourceName = request.modelResources.at(request.modelId);
    const std::map<std::string, std::string>& inputBlobs = request.inputBlobs.at(request.modelId);
    const std::map<std::string, std::string> outputBlobs = request.outputBlobs.at(request.modelId);

    cv::dnn::Net net;
    {
        // The inner scope frees the file's bytes before the forward pass.
        std::string bytes = ResourceManager::getInstance()->getResource(resourceName)->read();
        VK_CHECK(readNet(net, bytes.data(), bytes.size())) << "network " << resourceName;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const cv::Mat& image = inputs[i];
        // Pixel values stay unscaled and the size is kept; only the first and third channels are
        // swapped.
        const cv::Mat blob = cv::dnn::blobFromImage(image, 1.0, image.size(), cv::Scalar(), true, false);
        net.setInput(blob, inputBlobs.at(request.inputNames.at(i)));
    }

    // One pass yields the default output and every named blob; the library reuses the
    // memory of blobs that were not asked for.
    std::vector<cv::String> names = {net.getLayerNames().empty() ? cv::String() : net.getLayerNames().back()};
    for (const auto& [outputName, blobName] : outputBlobs)
        if (!blobName.empty()) names.push_back(blobName);
    std::vector<cv::Mat> blobs;
    net.forward(blobs, names);

    // blobs[0] is the default output, so named blobs start at 1. Both loops walk the same map and
    // skip empty names alike, which keeps `next` in step: {a: "", b: "x", c: "y"} takes blobs 0, 1
    // and 2.
    std::size_t next = 1;
    for (const auto& [outputName, blobName] : outputBlobs)
        outputs[outputName] = blobName.empty() ? cv::Mat(blobs[0].t()) : blobs[next++];

    LOG(INFO) << "opencv inference time: "
              << static_cast<double>(cv::getTickCount() - start) / cv::getTickFrequency() << "s";
}

std::unique_ptr<DnnManager> createDnnManagerOpenCV() { return std::make_unique<DnnManagerOpenCV>(); }

}  // namespace velkora
