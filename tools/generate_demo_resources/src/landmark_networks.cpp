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
// face-api's, whose far jaw line of a turned face lies elsewhere and whose face grows
// taller with an open mouth: where dlib's predictor (shape_predictor_68_face_landmarks)
// puts the points less where the two stages put them, on the 18 sample portraits both
// find (the faces of face-api's sample photos, each box grown 2.5 times), fitted in the
// photo per eyes' distance as a constant plus a slope per pixel of the face's turn and
// one per pixel of the mouth's opening (see faceTurn, mouthOpening). Only three faces
// open their mouths wide, so the opening's slope is shrunk toward zero (a ridge) as far
// as the leave-one-out mean stays at its lowest. Judged leave-one-out on them, the
// slopes take the mean distance to dlib from 6.4 to 5.5 % of the eyes' distance, the
// worst from 13.7 to 8.7 %.
const float kSchemeCorrection[136] = {
    2.84f, 2.52f, 1.78f, 1.53f, 0.99f, 1.74f, 1.08f, 3.06f, 1.91f, 2.43f, 2.75f, 2.59f, 3.69f, 3.42f,
    3.58f, 2.70f, 0.40f, 0.65f, -2.76f, 2.68f, -2.28f, 2.99f, -1.06f, 1.84f, -0.15f, 2.22f, -0.12f, 2.38f,
    0.05f, 1.43f, -1.05f, 0.70f, -1.59f, 1.07f, 2.08f, 1.38f, 2.37f, 1.93f, 2.54f, 2.21f, 2.88f, 2.82f,
    3.48f, 3.67f, -2.68f, 2.98f, -1.78f, 2.14f, -1.17f, 1.84f, -1.27f, 1.56f, -0.52f, 1.31f, 0.73f, -0.47f,
    0.49f, -1.42f, 0.40f, -1.55f, 0.51f, -0.81f, -0.64f, 1.16f, 0.12f, 1.14f, 0.28f, 1.36f, 0.51f, 1.41f,
    1.30f, 0.80f, 0.62f, 2.34f, 1.31f, 1.25f, 1.30f, 1.59f, 1.29f, 2.52f, 0.17f, 1.49f, 0.55f, 1.84f,
    0.31f, 2.27f, -0.14f, 1.28f, -0.45f, 1.02f, 0.80f, 1.44f, 0.39f, 1.04f, 0.66f, 1.68f, -0.56f, 0.29f,
    0.23f, 0.48f, -0.14f, 0.68f, 0.20f, 1.22f, 0.88f, 1.06f, 0.13f, 0.05f, 1.25f, -0.31f, 0.72f, 1.45f,
    -0.35f, 1.71f, 0.53f, 1.66f, 0.75f, 1.88f, 0.16f, 1.28f, 0.94f, 0.71f, 1.04f, 1.35f, 0.27f, 1.60f,
    -0.27f, 1.12f, 0.06f, 0.37f, -0.12f, 0.88f, 0.35f, 0.95f, 0.84f, 0.91f,
};
const float kSchemeCorrectionPerTurn[136] = {
    -0.170f, -0.068f, -0.162f, 0.005f, -0.125f, 0.070f, -0.087f, 0.099f, -0.015f, 0.122f, 0.067f, 0.085f,
    0.102f, 0.022f, 0.117f, -0.061f, 0.115f, -0.081f, 0.072f, -0.116f, 0.053f, -0.186f, 0.001f, -0.255f,
    -0.081f, -0.301f, -0.178f, -0.294f, -0.235f, -0.241f, -0.282f, -0.173f, -0.313f, -0.086f, -0.054f, -0.047f,
    -0.057f, -0.016f, -0.052f, -0.015f, -0.034f, -0.019f, -0.013f, -0.006f, 0.032f, 0.041f, -0.054f, 0.064f,
    -0.118f, 0.050f, -0.156f, -0.003f, -0.167f, -0.062f, 0.014f, 0.035f, -0.004f, 0.041f, -0.020f, 0.051f,
    0.048f, 0.042f, 0.073f, 0.027f, 0.064f, -0.003f, 0.061f, -0.015f, 0.046f, -0.006f, 0.047f, -0.025f,
    -0.043f, -0.041f, -0.079f, -0.024f, -0.065f, -0.021f, -0.028f, -0.015f, -0.051f, -0.028f, -0.053f, -0.035f,
    -0.030f, -0.012f, -0.067f, -0.014f, -0.097f, -0.022f, -0.076f, -0.035f, -0.066f, -0.033f, -0.058f, -0.032f,
    -0.022f, -0.021f, -0.013f, 0.006f, 0.016f, 0.007f, 0.028f, -0.001f, 0.012f, -0.011f, -0.014f, -0.031f,
    -0.042f, -0.049f, 0.016f, -0.056f, 0.086f, -0.033f, 0.089f, -0.010f, 0.088f, 0.010f, 0.025f, 0.013f,
    -0.014f, -0.037f, 0.065f, -0.002f, 0.059f, -0.012f, 0.070f, -0.012f, -0.020f, -0.042f, 0.081f, -0.044f,
    0.083f, -0.017f, 0.087f, 0.002f,
};
const float kSchemeCorrectionPerMouthOpening[136] = {
    -0.249f, 0.041f, -0.237f, 0.100f, -0.218f, 0.148f, -0.158f, 0.189f, -0.076f, 0.198f, 0.002f, 0.189f,
    0.066f, 0.158f, 0.109f, 0.097f, 0.113f, 0.047f, 0.089f, 0.038f, 0.107f, 0.028f, 0.147f, -0.003f,
    0.187f, 0.000f, 0.242f, 0.024f, 0.260f, 0.018f, 0.233f, -0.017f, 0.195f, -0.059f, -0.139f, 0.040f,
    -0.151f, -0.023f, -0.115f, -0.050f, -0.057f, -0.071f, -0.019f, -0.063f, 0.006f, -0.086f, 0.038f, -0.089f,
    0.072f, -0.102f, 0.106f, -0.080f, 0.111f, -0.070f, 0.008f, -0.008f, 0.003f, -0.007f, 0.000f, 0.003f,
    0.008f, -0.003f, -0.033f, -0.019f, -0.016f, -0.003f, -0.002f, 0.003f, 0.021f, -0.019f, 0.046f, -0.047f,
    -0.108f, -0.042f, -0.084f, -0.056f, -0.064f, -0.068f, -0.049f, -0.063f, -0.067f, -0.056f, -0.078f, -0.046f,
    0.027f, -0.069f, 0.046f, -0.081f, 0.069f, -0.081f, 0.060f, -0.069f, 0.050f, -0.061f, 0.034f, -0.063f,
    0.001f, 0.016f, -0.030f, 0.029f, -0.013f, 0.022f, -0.006f, 0.016f, 0.009f, 0.011f, 0.018f, -0.012f,
    0.015f, -0.003f, 0.082f, -0.061f, 0.091f, -0.042f, 0.087f, -0.043f, 0.082f, -0.030f, 0.025f, -0.028f,
    -0.013f, -0.002f, -0.013f, -0.038f, -0.015f, -0.043f, -0.006f, -0.062f, 0.021f, -0.026f, 0.096f, -0.021f,
    0.087f, -0.020f, 0.082f, -0.008f,
};

// How far the face is turned, linear in its 136 coordinates (a 1 x 136 row): the
// nose tip's x less the mean x of the jaw line's two ends, in pixels of the frame.
cv::Mat faceTurn() {
    cv::Mat turn = cv::Mat::zeros(1, 136, CV_64F);
    turn.at<double>(2 * 30) = 1.0;
    turn.at<double>(2 * 0) = turn.at<double>(2 * 16) = -0.5;
    return turn;
}

// How far the mouth is open: the inner lower lip's y less the inner upper lip's y.
cv::Mat mouthOpening() {
    cv::Mat opening = cv::Mat::zeros(1, 136, CV_64F);
    opening.at<double>(2 * 66 + 1) = 1.0;
    opening.at<double>(2 * 62 + 1) = -1.0;
    return opening;
}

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
                                   const float* correction, const std::vector<CorrectionSlope>& slopes) {
    VK_CHECK(resolution >= kSourceSide && (resolution - kSourceSide) % 2 == 0) << resolution;
    VK_CHECK(meanShape.rows == 68 && meanShape.cols == 2 && meanShape.type() == CV_32F && meanShape.isContinuous());
    for (const CorrectionSlope& term : slopes)
        VK_CHECK(term.slope && term.measure.rows == 1 && term.measure.cols == 136 && term.measure.type() == CV_64F);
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
    // Joined with weight zero, so that the input stays part of the network.
    if (withHeatMap) x = g.concat({x, g.pool(DnnGraph::input(1), "MAX", resolution, resolution, 1, 1)}, 1);

    // The source's answer in pixels of the input, p = W f + b, then the offsets from
    // the mean shape, each moved by c + sum s m p, every measure m taken of the plain p.
    const TfjsTensor& fc = w.at("fc/weights", {256, 136});
    const TfjsTensor& fcBias = w.at("fc/bias", {136});
    const int inputs = withHeatMap ? 257 : 256;
    cv::Mat W = cv::Mat::zeros(136, inputs, CV_64F), b(136, 1, CV_64F);
    for (int o = 0; o < 136; ++o) {
        for (int i = 0; i < 256; ++i) W.at<double>(o, i) = double(fc.values[i * 136 + o]) * kSourceSide;
        b.at<double>(o) = double(fcBias.values[o]) * kSourceSide + offset;
    }
    cv::Mat moveW = cv::Mat::zeros(W.size(), CV_64F), moveB = cv::Mat::zeros(b.size(), CV_64F);
    for (const CorrectionSlope& term : slopes) {
        cv::Mat s;
        cv::Mat(136, 1, CV_32F, const_cast<float*>(term.slope)).convertTo(s, CV_64F);
        moveW += s * (term.measure * W);
        moveB += s * (term.measure * b);
    }
    W += moveW;
    b += moveB;
    std::vector<float> outBias(136);
    for (int o = 0; o < 136; ++o)
        outBias[o] = float(b.at<double>(o) - meanShape.ptr<float>()[o] + (correction ? correction[o] : 0.0f));
    cv::Mat outWeights;
    W.convertTo(outWeights, CV_32F);
    g.innerProduct(x, outWeights, outBias, "landmarks");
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
            convertLandmarkNetwork(w, kResolution2, mean2, true, kSchemeCorrection,
                                   {{faceTurn(), kSchemeCorrectionPerTurn}, {mouthOpening(), kSchemeCorrectionPerMouthOpening}}),
            meanShapeText(mean2),
            stageConfigText(kResolution2)};
}

}  // namespace velkora::demo
