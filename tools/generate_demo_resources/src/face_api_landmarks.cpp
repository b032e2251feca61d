#include "face_api_layers.h"
#include "face_api_networks.h"
#include "velkora/faces/landmark_files.h"
#include "velkora/core/check.h"

namespace velkora::demo {
namespace {

// The source network's input side.
constexpr int kSourceSide = 112;
// face-api's mean answer on the 22 faces of its sample photos, in its own input frame
// (the detection box padded to a square, 112 x 112): tools/face_api/judge.js, kind
// "faces", the mean of "framePoints".
const float kSourceMeanShape[136] = {
    16.42f, 48.16f, 17.17f, 58.49f, 19.14f, 68.35f, 21.71f, 76.59f, 25.22f, 85.89f, 30.45f, 93.18f, 36.09f, 98.70f,
    43.29f, 104.84f, 54.43f, 108.25f, 65.59f, 105.05f, 73.32f, 99.41f, 79.60f, 94.28f, 85.12f, 86.26f, 89.55f, 77.11f,
    91.76f, 68.15f, 94.03f, 58.72f, 94.25f, 48.42f, 22.67f, 38.67f, 27.08f, 35.05f, 32.39f, 34.56f, 37.70f, 35.55f,
    42.69f, 37.66f, 62.19f, 37.65f, 67.03f, 35.83f, 73.05f, 34.64f, 79.45f, 35.38f, 84.26f, 38.94f, 52.26f, 50.57f,
    52.03f, 58.21f, 51.51f, 65.01f, 50.93f, 71.39f, 46.25f, 74.14f, 48.70f, 75.63f, 52.15f, 76.60f, 55.95f, 75.49f,
    58.96f, 74.76f, 30.24f, 47.67f, 33.26f, 46.48f, 38.38f, 46.55f, 43.00f, 49.16f, 39.17f, 50.93f, 33.75f, 50.33f,
    63.27f, 49.52f, 67.83f, 46.65f, 73.01f, 46.80f, 76.61f, 48.59f, 72.88f, 51.16f, 67.62f, 50.76f, 39.55f, 84.98f,
    43.84f, 83.71f, 49.28f, 82.84f, 52.44f, 83.33f, 55.53f, 82.59f, 62.43f, 84.61f, 68.16f, 86.00f, 62.29f, 90.95f,
    57.45f, 93.80f, 52.40f, 94.57f, 48.35f, 93.81f, 43.69f, 91.18f, 40.34f, 85.39f, 48.31f, 85.64f, 52.68f, 86.07f,
    57.03f, 86.07f, 66.70f, 86.07f, 57.05f, 89.00f, 52.62f, 89.63f, 48.57f, 88.97f,
};

// The source's mean answer in the centre of a resolution x resolution frame.
cv::Mat meanShapeIn(int resolution) {
    const float offset = float(resolution - kSourceSide) / 2.0f;
    cv::Mat mean(68, 2, CV_32F);
    for (int i = 0; i < 136; ++i) mean.ptr<float>()[i] = kSourceMeanShape[i] + offset;
    return mean;
}

NetPin denseBlock(DnnGraph& g, NetPin x, const TfjsWeights& w, const std::string& prefix, bool first,
                  const std::vector<int>& inputOrder) {
    const NetPin out1 =
        addRelu(g, first ? addTfConv(g, x, w.at(prefix + "/conv0/filters"), w.at(prefix + "/conv0/bias").values, 2,
                                     inputOrder)
                         : addTfSeparable(g, x, w, prefix + "/conv0", 2));
    const NetPin out2 = addTfSeparable(g, out1, w, prefix + "/conv1", 1);
    const NetPin out3 = addTfSeparable(g, addRelu(g, addSum(g, {out1, out2})), w, prefix + "/conv2", 1);
    const NetPin out4 = addTfSeparable(g, addRelu(g, addSum(g, {out1, out2, out3})), w, prefix + "/conv3", 1);
    return addRelu(g, addSum(g, {out1, out2, out3, out4}));
}

}  // namespace

std::string convertLandmarkNetwork(const TfjsWeights& w, int resolution, const cv::Mat& meanShape, bool withHeatMap,
                                   const float* correction) {
    VK_CHECK(resolution >= kSourceSide && (resolution - kSourceSide) % 2 == 0) << resolution;
    VK_CHECK(meanShape.rows == 68 && meanShape.cols == 2 && meanShape.type() == CV_32F && meanShape.isContinuous());
    DnnGraph g(withHeatMap ? std::vector<std::string>{"Image", "HeatMap"} : std::vector<std::string>{"Image"});
    NetPin x = DnnGraph::input(0);
    const int offset = (resolution - kSourceSide) / 2;
    if (offset > 0) x = g.slice(x, {0, 0, offset, offset}, {-1, -1, kSourceSide, kSourceSide});
    // The source reads (R, G, B - its means) / 255; "Image" holds B, G, R in [-1, 1].
    const float means[3] = {104.298f, 117.001f, 122.782f};
    std::vector<float> scale(3, 0.5f), shift(3);
    for (int c = 0; c < 3; ++c) shift[c] = float(0.5 - means[c] / 255.0);
    x = addScaleShift(g, x, scale, shift);
    x = denseBlock(g, x, w, "dense0", true, {2, 1, 0});
    for (const char* block : {"dense1", "dense2", "dense3"}) x = denseBlock(g, x, w, block, false, {});
    x = addTfPool(g, x, "AVE", 7, 2, false);

    const TfjsTensor* fc = &w.at("fc/weights", {256, 136});
    TfjsTensor withHeat;
    if (withHeatMap) {
        // Joined with weight zero, so that the input stays part of the network.
        x = g.concat({x, g.pool(DnnGraph::input(1), "MAX", resolution, resolution, 1, 1)}, 1);
        withHeat = {{257, 136}, fc->values};
        withHeat.values.resize(257 * 136, 0.0f);
        fc = &withHeat;
    }
    // Fractions of the 112 frame to offsets from the mean shape in the input's pixels.
    std::vector<float> shiftOut(136);
    for (int i = 0; i < 136; ++i)
        shiftOut[i] = float(offset) - meanShape.ptr<float>()[i] + (correction ? correction[i] : 0.0f);
    addTfDense(g, x, *fc, w.at("fc/bias", {136}), "landmarks", float(kSourceSide), shiftOut);
    return g.bytes();
}

cv::Mat faceApiMeanShape() { return meanShapeIn(kSourceSide); }

const TfjsWeights& faceApiLandmarkWeights() {
    static const TfjsWeights w = TfjsWeights::load(faceApiModelFolder(), "face_landmark_68_model");
    return w;
}


}  // namespace velkora::demo
