/*
 * Tests the OpenCV network manager end to end: small networks are serialised with writeNet, served
 * from an in-memory resource manager and run through a request. The fixture installs that manager
 * as the global instance and puts the previous one back afterwards. Expected values are worked out
 * by hand from simple weights and constant images, or come from running the same network directly.
 */
#include "velkora/dnn/dnn_manager.h"

#include <gtest/gtest.h>
#include <opencv2/dnn/shape_utils.hpp>

#include "dnn_test_support.h"
#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/dnn/net_writer.h"
#include "velkora/resources/resource_manager.h"

namespace velkora {
namespace {

using testing::inputRecord;
using testing::layerRecord;

// Resources held in memory by logical name; a missing name is a resource that is not good.
class MapResourceManager : public ResourceManager {
public:
    MapResourceManager() : ResourceManager(nullptr) {}
    // A missing name still yields an object, flagged as not good, so the manager's own handling of
    // a bad resource is exercised.
    std::unique_ptr<Resource> getResource(const std::string& name) const override {
        const auto it = files.find(name);
        return std::make_unique<ResourceInMemory>(it == files.end() ? std::string() : it->second,
                                                  it != files.end());
    }
    bool saveResource(const std::string&, const std::string&) const override { return false; }
    std::string resourcePath(const std::string&) const override { return {}; }
    std::string root() const override { return {}; }
    void setRoot(const std::string&) override {}

    std::map<std::string, std::string> files;
};

// conv5 (1x1, 2 outputs) then fc (10 outputs) on input "img"; a second input "aux"
// feeds the identity layer "auxCopy".
NetDescription testNet() {
    cv::dnn::LayerParams conv;
    conv.set("num_output", 2);
    conv.set("kernel_size", 1);
    // Output 0 takes input channel 0 plus 0.5; output 1 takes twice channel 2 minus 1. The weights
    // are then reshaped to outputs x inputs x height x width.
    conv.blobs = {(cv::Mat_<float>(2, 3) << 1, 0, 0, 0, 0, 2), (cv::Mat_<float>(1, 2) << 0.5f, -1.0f)};
    conv.blobs[0] = conv.blobs[0].reshape(1, {2, 3, 1, 1});
    cv::dnn::LayerParams fc;
    fc.set("num_output", 10);
    // The 8 inputs are conv5's 2 channels of 2 x 2 pixels, so this network fits only 2 x 2 images.
    fc.blobs = {cv::Mat(10, 8, CV_32F), cv::Mat::zeros(1, 10, CV_32F)};
    // The fixed seed gives the same weights on each call; the reference network in the first test
    // depends on that.
    cv::RNG(7).fill(fc.blobs[0], cv::RNG::UNIFORM, -1, 1);
    NetDescription d;
    d.inputNames = {"img", "aux"};
    d.inputLayer = inputRecord();
    NetLayerRecord auxCopy = layerRecord(1, "auxCopy", "Identity", {}, 0);
    // Replaces the default pin to output 0 of the input layer by output 1, the second input name
    // "aux".
    auxCopy.inputs = {{0, 1}};
    d.layers = {auxCopy, layerRecord(2, "conv5", "Convolution", conv, 0), layerRecord(3, "fc", "InnerProduct", fc, 2)};
    return d;
}

// One input "img": copy (identity), then flat (2-D).
NetDescription copyNet() {
    NetDescription d;
    d.inputNames = {"img"};
    d.inputLayer = inputRecord();
    d.layers = {layerRecord(1, "copy", "Identity", {}, 0), layerRecord(2, "flat", "Flatten", {}, 1)};
    return d;
}

struct DnnManagerTest : ::testing::Test {
    void SetUp() override {
        // Saved before setInstance, so TearDown can restore it before the store, a member of the
        // fixture, is destroyed.
        previous = ResourceManager::getInstance();
        store.files["nets/test.bin"] = writeNet(testNet());
        store.files["nets/copy.bin"] = writeNet(copyNet());
        ResourceManager::setInstance(&store);
        request.modelId = "m";
        request.inputNames = {"data", "mask"};
        request.modelResources = {{"m", "nets/test.bin"}};
        // Maps the request's input names to the network's own: "data" feeds "img" and "mask" feeds
        // "aux".
        request.inputBlobs = {{"m", {{"data", "img"}, {"mask", "aux"}}}};
        // Maps result names to layers. An empty layer name stands for the network's final output,
        // here that of fc.
        request.outputBlobs = {{"m", {{"a", ""}, {"b", "conv5"}, {"c", "auxCopy"}}}};
    }
    void TearDown() override { ResourceManager::setInstance(previous); }

    // Leaves outputBlobs as set up for the other network, so tests that call this choose their own
    // outputs.
    void useCopyNet() {
        request.modelResources["m"] = "nets/copy.bin";
        request.inputNames = {"photo"};
        request.inputBlobs["m"] = {{"photo", "img"}};
    }

    // 2 x 2 images: BGR pixels (b, g, r) = (1, 2, 3) + k.
    static cv::Mat image(float k) { return cv::Mat(2, 2, CV_32FC3, cv::Scalar(1 + k, 2 + k, 3 + k)); }

    ResourceManager* previous = nullptr;
    MapResourceManager store;
    DnnRunRequest request;
};

TEST_F(DnnManagerTest, MapsInputsAndOutputsByName) {
    // One unrelated entry and one that a requested output must overwrite; with "a" and "c" added,
    // the map ends up with 4 entries.
    std::map<std::string, cv::Mat> outputs = {{"kept", cv::Mat::ones(1, 1, CV_8U)}, {"b", cv::Mat()}};
    {
        testing::LogCapture log;
        createDnnManagerOpenCV()->run({image(0), image(10)}, request, outputs);
        bool timed = false;
        for (const auto& line : log.lines()) timed = timed || line.text.rfind("opencv inference time: ", 0) == 0;
        EXPECT_TRUE(timed);
    }
    EXPECT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs["kept"].total(), 1u);

    // The reference: the same network read and run directly.
    const std::string bytes = writeNet(testNet());
    cv::dnn::Net net;
    ASSERT_TRUE(readNet(net, bytes.data(), bytes.size()));
    // The arguments ask for scale 1, size 2 x 2, no mean, red and blue swapped and no cropping, to
    // match the manager's own input.
    net.setInput(cv::dnn::blobFromImage(image(0), 1.0, {2, 2}, {}, true, false), "img");
    net.setInput(cv::dnn::blobFromImage(image(10), 1.0, {2, 2}, {}, true, false), "aux");
    const cv::Mat forward = net.forward();
    ASSERT_EQ(forward.size(), cv::Size(10, 1));
    // cv::Size is width by height: the direct result is 1 row of 10, the manager's is 10 rows of
    // 1.
    EXPECT_EQ(outputs["a"].size(), cv::Size(1, 10));  // transposed
    EXPECT_EQ(cv::norm(outputs["a"], cv::Mat(forward.t()), cv::NORM_INF), 0.0);

    // conv5: channel 0 = R + 0.5 (RGB order after the swap), channel 1 = 2 B - 1.
    const cv::Mat& conv = outputs["b"];
    ASSERT_EQ(cv::dnn::shape(conv), (cv::dnn::MatShape{1, 2, 2, 2}));
    // The first image has (b, g, r) = (1, 2, 3): red gives 3 + 0.5 = 3.5, and blue gives 2 * 1 - 1
    // = 1 below.
    EXPECT_FLOAT_EQ(conv.ptr<float>(0, 0)[0], 3.5f);
    EXPECT_FLOAT_EQ(conv.ptr<float>(0, 1)[0], 1.0f);
    // The second image went to the input mapped from "mask".
    EXPECT_FLOAT_EQ(outputs["c"].ptr<float>(0, 0)[0], 13.0f);
}

TEST_F(DnnManagerTest, BlobHoldsUnscaledPixelsInRgbOrder) {
    cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
    // Row 5, column 7 is marked with red 250. It is found at 5 * 640 + 7 = 3207 in channel 0,
    // which shows both the channel order and that the image keeps its size.
    photo.at<cv::Vec3b>(5, 7) = {1, 2, 250};
    useCopyNet();
    request.outputBlobs["m"] = {{"img", "copy"}};
    std::map<std::string, cv::Mat> outputs;
    DnnManagerOpenCV().run({photo}, request, outputs);
    const cv::Mat& blob = outputs.at("img");
    ASSERT_EQ(cv::dnn::shape(blob), (cv::dnn::MatShape{1, 3, 480, 640}));
    EXPECT_EQ(blob.ptr<float>(0, 0)[5 * 640 + 7], 250.0f);
    EXPECT_EQ(blob.ptr<float>(0, 2)[0], 10.0f);
}

TEST_F(DnnManagerTest, RunSingleTakesTheFirstOutputByName) {
    useCopyNet();
    // "feat" sorts before "prob", so the 4-D result of copy is expected, not the flattened final
    // output.
    request.outputBlobs["m"] = {{"prob", ""}, {"feat", "copy"}};
    cv::Mat out;
    DnnManagerOpenCV().runSingle(image(0), request, out);
    EXPECT_EQ(cv::dnn::shape(out), (cv::dnn::MatShape{1, 3, 2, 2}));

    request.outputBlobs["m"].clear();
    // Filled beforehand, so the test shows that a run without outputs clears the old content.
    out = cv::Mat::ones(2, 2, CV_8U);
    testing::LogCapture log;
    DnnManagerOpenCV().runSingle(image(0), request, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(log.count(google::GLOG_ERROR, "The network of model m gave no output"), 1);
}

TEST_F(DnnManagerTest, FailsLoudly) {
    DnnManagerOpenCV manager;
    std::map<std::string, cv::Mat> outputs;
    DnnRunRequest unknownModel = request;
    unknownModel.modelId = "other";
    EXPECT_THROW(manager.run({image(0)}, unknownModel, outputs), std::out_of_range);
    DnnRunRequest unknownInput = request;
    unknownInput.inputNames = {"depth"};
    EXPECT_THROW(manager.run({image(0)}, unknownInput, outputs), std::out_of_range);
    // Three images but only two input names in the request.
    EXPECT_THROW(manager.run({image(0), image(1), image(2)}, request, outputs), std::out_of_range);

    store.files.erase("nets/test.bin");
    EXPECT_THROW(manager.run({image(0)}, request, outputs), CheckFailure);
    // Read as a little-endian integer, the first four characters give an input count of 544501614,
    // far more than the 9 bytes left could hold, so parsing fails at once.
    store.files["nets/test.bin"] = "not a network";
    EXPECT_THROW(manager.run({image(0)}, request, outputs), CheckFailure);
}

}  // namespace
}  // namespace velkora
