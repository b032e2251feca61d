#include "face_api_layers.h"
#include "face_api_networks.h"
#include "network_resources.h"
#include "velkora/core/check.h"

namespace velkora::demo {
namespace {

// The source network's input side.
constexpr int kSourceSide = 112;
// Stage 1 sees the detector's box grown by a fifth (and more under the averaging's
// jitter): its centre 112 pixels are the box itself, as the source was trained on.
constexpr int kResolution1 = 112;
// Stage 2 sees the face aligned onto the source's mean answer.
constexpr int kResolution2 = kSourceSide;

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

// The program follows dlib's 68-point scheme, whose jaw line and brows lie lower than
// face-api's: where dlib's predictor (shape_predictor_68_face_landmarks) puts the points
// less where the two stages put them, in stage 2's frame, on the 18 sample portraits
// both find (the faces of face-api's sample photos, each box grown 2.5 times).
const float kSchemeCorrection[136] = {
    2.98f, 2.99f, 1.77f, 1.78f, 0.82f, 1.70f, 0.85f, 3.08f, 1.42f, 2.38f, 2.07f, 2.84f, 3.23f, 3.96f,
    3.24f, 3.33f, 0.08f, 1.32f, -2.86f, 3.44f, -2.22f, 4.18f, -0.50f, 3.21f, 0.91f, 3.83f, 1.53f, 4.02f,
    2.01f, 2.72f, 1.18f, 1.59f, 0.73f, 1.39f, 2.02f, 1.60f, 2.32f, 1.76f, 2.55f, 1.94f, 2.79f, 2.55f,
    3.49f, 3.33f, -2.47f, 2.36f, -1.08f, 1.45f, -0.04f, 1.13f, 0.15f, 1.18f, 0.83f, 1.21f, 0.61f, -0.72f,
    0.49f, -1.71f, 0.49f, -1.84f, 0.28f, -1.00f, -1.10f, 0.88f, -0.23f, 1.09f, -0.14f, 1.30f, 0.12f, 1.41f,
    0.91f, 0.78f, 0.48f, 2.50f, 1.43f, 1.34f, 1.32f, 1.58f, 1.18f, 2.41f, 0.19f, 1.51f, 0.60f, 1.92f,
    0.54f, 2.18f, 0.23f, 1.44f, 0.10f, 1.18f, 1.22f, 1.51f, 0.81f, 1.12f, 1.04f, 1.79f, -0.36f, 0.58f,
    0.12f, 0.41f, -0.33f, 0.48f, -0.06f, 1.03f, 0.89f, 0.90f, 0.20f, -0.04f, 1.38f, -0.15f, 0.97f, 1.49f,
    -0.56f, 1.66f, 0.22f, 1.48f, 0.49f, 1.68f, 0.01f, 1.06f, 1.05f, 0.98f, 0.55f, 1.08f, -0.26f, 1.37f,
    -0.76f, 0.83f, 0.12f, 0.41f, -0.27f, 0.94f, 0.11f, 0.86f, 0.53f, 0.79f,
};

// The source's mean answer in the centre of a resolution x resolution frame.
cv::Mat meanShapeIn(int resolution) {
    const float offset = float(resolution - kSourceSide) / 2.0f;
    cv::Mat mean(68, 2, CV_32F);
    for (int i = 0; i < 136; ++i) mean.ptr<float>()[i] = kSourceMeanShape[i] + offset;
    return mean;
}

// Stage 2's frame: the mean answer enlarged by a tenth about the frame's centre and
// raised by 6 pixels. The network answers a face aligned onto its plain mean answer
// higher than it answers the detector's box of the same face; in this frame its
// two-stage answers come closest to its own answers on the boxes (the sample portraits).
cv::Mat secondStageMeanShape() {
    constexpr float kScale = 1.1f, kRaise = 6.0f, kCentre = kResolution2 * 0.5f;
    cv::Mat mean = meanShapeIn(kResolution2);
    for (int i = 0; i < 68; ++i) {
        mean.at<float>(i, 0) = (mean.at<float>(i, 0) - kCentre) * kScale + kCentre;
        mean.at<float>(i, 1) = (mean.at<float>(i, 1) - kCentre) * kScale + kCentre - kRaise;
    }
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

LandmarkFiles landmarkStageFiles(const DemoOptions&) {
    const TfjsWeights& w = faceApiLandmarkWeights();
    const cv::Mat mean1 = meanShapeIn(kResolution1), mean2 = secondStageMeanShape();
    return {convertLandmarkNetwork(w, kResolution1, mean1, false), meanShapeText(mean1), stageConfigText(kResolution1),
            convertLandmarkNetwork(w, kResolution2, mean2, true, kSchemeCorrection), meanShapeText(mean2),
            stageConfigText(kResolution2)};
}

}  // namespace velkora::demo
