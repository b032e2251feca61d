/*
 * Rebuilds the face-api age and gender model as two networks and supplies a constant one for race.
 * Both converted classifiers put the same feature extractor before a dense layer of their own;
 * gender then ends in a softmax, age in two opposed sigmoids around a child age limit. The weights
 * are loaded once and shared by both conversions. Separately, ageGenderFrame maps 68 landmarks
 * into a square crop frame.
 */
#include "face_api_layers.h"
#include "face_api_networks.h"
#include "network_resources.h"
#include "velkora/core/check.h"
#include "velkora/dnn/net_builders.h"

namespace velkora::demo {
namespace {

constexpr int kSourceSide = 112;

// Pooling and the expansion convolution both step by 2, so the two branches meet at the same size
// for the sum. The shortcut reads x as it came, before any ReLU. The first block passes
// activateInput = false because its input has just been through one.
NetPin reductionBlock(DnnGraph& g, NetPin x, const TfjsWeights& w, const std::string& prefix, bool activateInput) {
    NetPin out = activateInput ? addRelu(g, x) : x;
    out = addTfSeparable(g, out, w, prefix + "/separable_conv0", 1);
    out = addTfSeparable(g, addRelu(g, out), w, prefix + "/separable_conv1", 1);
    out = addTfPool(g, out, "MAX", 3, 2, true);
    return addSum(g, {out, addTfConv(g, x, w.at(prefix + "/expansion_conv/filters"),
                                     w.at(prefix + "/expansion_conv/bias").values, 2)});
}

// The sum adds the untouched input, so the three convolutions must keep both its size and its
// channel count.
NetPin mainBlock(DnnGraph& g, NetPin x, const TfjsWeights& w, const std::string& prefix) {
    NetPin out = x;
    for (int i = 0; i < 3; ++i)
        out = addTfSeparable(g, addRelu(g, out), w, prefix + "/separable_conv" + std::to_string(i), 1);
    return addSum(g, {out, x});
}

// The source's feature extractor (TinyXception with two main blocks) and pooling on
// "input_1": R, G, B in [-1, 1], inputSide pixels, resized to 112 first.
NetPin addAgeGenderFeatures(DnnGraph& g, const TfjsWeights& w, int inputSide) {
    NetPin x = DnnGraph::input(0);
    // An input already at 112 gets no Resize layer.
    if (inputSide != kSourceSide) {
        cv::dnn::LayerParams p;
        p.set("interpolation", "opencv_linear");
        p.set("height", kSourceSide);
        p.set("width", kSourceSide);
        x = g.add("Resize", p, {x});
    }
    // The source reads (R, G, B - its means) / 255.
    const float means[3] = {122.782f, 117.001f, 104.298f};
    std::vector<float> scale(3, 0.5f), shift(3);
    // The input is 2p / 255 - 1 for a pixel value p, so half of it plus 0.5 is p / 255, and the
    // mean comes off in the same step. For red at 255: 0.5 * 1 + 0.5 - 0.4815 = 0.5185.
    for (int c = 0; c < 3; ++c) shift[c] = float(0.5 - means[c] / 255.0);
    x = addScaleShift(g, x, scale, shift);
    x = addRelu(g, addTfConv(g, x, w.at("entry_flow/conv_in/filters"), w.at("entry_flow/conv_in/bias").values, 2));
    x = reductionBlock(g, x, w, "entry_flow/reduction_block_0", false);
    x = reductionBlock(g, x, w, "entry_flow/reduction_block_1", true);
    x = mainBlock(g, x, w, "middle_flow/main_block_0");
    x = mainBlock(g, x, w, "middle_flow/main_block_1");
    x = reductionBlock(g, x, w, "exit_flow/reduction_block", true);
    x = addRelu(g, addTfSeparable(g, x, w, "exit_flow/separable_conv", 1));
    // Four steps of 2 bring 112 down to 7, so the 7-wide average leaves one value per channel, the
    // 512 the dense layers take. This is why the input has to be resized first.
    return addTfPool(g, x, "AVE", 7, 2, false);
}

}  // namespace

std::string convertGenderClassifier(const TfjsWeights& w, int inputSide) {
    DnnGraph g({"input_1"});
    const NetPin features = addAgeGenderFeatures(g, w, inputSide);
    // The source answers (male, female).
    const NetPin logits = addTfDense(g, features, w.at("fc/gender/weights", {512, 2}), w.at("fc/gender/bias", {2}),
                                     "gender", 1.0f, {}, {1, 0});
    // The {1, 0} above turns the source's pair round, so the probabilities come out as female,
    // male.
    g.softmax(logits, 1);
    return g.bytes();
}

std::string convertAgeClassifier(const TfjsWeights& w, int inputSide) {
    DnnGraph g({"input_1"});
    const NetPin features = addAgeGenderFeatures(g, w, inputSide);
    const NetPin age = addTfDense(g, features, w.at("fc/age/weights", {512, 1}), w.at("fc/age/bias", {1}), "age");
    // ("child", "not_child") = sigmoid((limit - age) / scale), sigmoid((age - limit) / scale).
    cv::Mat signs = (cv::Mat_<float>(2, 1) << -1.0f / kChildAgeScale, 1.0f / kChildAgeScale);
    // The two arguments are opposite numbers, so the outputs sum to 1 without a softmax. At the
    // limit both are 0.5; one scale above it they are about 0.27 and 0.73.
    g.add("Sigmoid", {}, {g.innerProduct(age, signs, {kChildAgeLimit / kChildAgeScale, -kChildAgeLimit / kChildAgeScale})});
    return g.bytes();
}

cv::Mat ageGenderFrame(const cv::Mat& points, int side) {
    VK_CHECK(points.rows == 68 && points.cols == 2 && points.type() == CV_32F);
    double minX, maxX, minY, maxY;
    cv::minMaxLoc(points.col(0), &minX, &maxX);
    cv::minMaxLoc(points.col(1), &minY, &maxY);
    // Grown by a tenth of its size on every side, then padded to a square.
    const double w = 1.2 * (maxX - minX), h = 1.2 * (maxY - minY), s = std::max(w, h);
    // The longer side sets the scale for both axes, so the face is not distorted. A box 100 wide
    // and 80 high gives s = 120; for side 128 its left edge lands at 10.7 and its top at 21.3. The
    // points need extent along at least one axis, since s divides.
    const double cx = 0.5 * (minX + maxX), cy = 0.5 * (minY + maxY), k = side / s;
    cv::Mat out(68, 2, CV_32F);
    for (int i = 0; i < 68; ++i) {
        out.at<float>(i, 0) = float((points.at<float>(i, 0) - cx) * k + 0.5 * side);
        out.at<float>(i, 1) = float((points.at<float>(i, 1) - cy) * k + 0.5 * side);
    }
    return out;
}

const TfjsWeights& faceApiAgeGenderWeights() {
    // Loaded on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const TfjsWeights w = TfjsWeights::load(faceApiModelFolder(), "age_gender_model");
    return w;
}

std::string genderClassifierNetwork(const DemoOptions&) {
    // 128 differs from the extractor's 112, so the network starts with a Resize layer.
    return convertGenderClassifier(faceApiAgeGenderWeights(), 128);
}
std::string ageClassifierNetwork(const DemoOptions&) { return convertAgeClassifier(faceApiAgeGenderWeights(), 128); }

// No trained race classifier is to be had: a constant answer.
std::string raceClassifierNetwork(const DemoOptions&) {
    return constantNetBytes({"input_1"}, "scores", {0.6f, 0.3f, 0.1f}, {1, 3}, {3});
}

}  // namespace velkora::demo
