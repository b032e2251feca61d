#include <cmath>

#include "face_api_layers.h"
#include "face_api_networks.h"
#include "network_resources.h"
#include "velkora/core/check.h"

namespace velkora::demo {
namespace {

// The program's input; the network runs at the size it was trained at, where it finds
// faces that fill much of a portrait far more surely than at 300, and the detection
// layer joins the runs' boxes.
constexpr int kInputSide = 300;
// The source's batch norms.
constexpr double kEpsilon = 0.0010000000474974513;
// Box coder: centre offsets over 10, log sizes over 5.
constexpr float kVariances[4] = {0.1f, 0.1f, 0.2f, 0.2f};
// The predictors' anchors: scales from 0.2 to 0.95 over six layers at aspect ratios
// 1, 2, 1/2, 3 and 1/3 plus a square one between two scales; three on the finest map. The
// scales are of the input the network was trained at: the box encodings are learnt
// relative to anchors of those sizes in pixels, so another input keeps the pixel
// sizes and moves only the centres onto its feature maps.
constexpr int kTrainedSide = 512;
constexpr int kLayers = 6;
constexpr double kMinScale = 0.2, kMaxScale = 0.95;
constexpr double kAspectRatios[5] = {1.0, 2.0, 0.5, 3.0, 1.0 / 3.0};

// Feature map sides: stride 16 for the first predictor, then halved five times, with
// TensorFlow's "same" rounding up.
std::vector<int> featureMapSides(int inputSide) {
    int side = inputSide;
    for (int i = 0; i < 4; ++i) side = (side + 1) / 2;
    std::vector<int> sides{side};
    for (int i = 1; i < kLayers; ++i) sides.push_back((sides.back() + 1) / 2);
    return sides;
}

// The boxes' (scale, aspect ratio) of one predictor.
std::vector<std::pair<double, double>> boxSpecs(int layer) {
    const auto scaleOf = [](int i) {
        return i < kLayers ? kMinScale + (kMaxScale - kMinScale) * i / (kLayers - 1) : 1.0;
    };
    if (layer == 0) return {{0.1, 1.0}, {scaleOf(0), 2.0}, {scaleOf(0), 0.5}};
    // The box between two scales follows the first square one, as the trained
    // predictors have them.
    std::vector<std::pair<double, double>> specs;
    for (double ratio : kAspectRatios) {
        specs.emplace_back(scaleOf(layer), ratio);
        if (ratio == 1.0) specs.emplace_back(std::sqrt(scaleOf(layer) * scaleOf(layer + 1)), 1.0);
    }
    return specs;
}

const char* const kMobileNet = "MobilenetV1/Conv2d_";

NetPin pointwise(DnnGraph& g, NetPin in, const TfjsWeights& w, const std::string& prefix, int stride,
                 const std::vector<int>& inputOrder = {}) {
    return addRelu6(g, addTfConv(g, in, w.at(prefix + "/weights"), w.at(prefix + "/convolution_bn_offset").values,
                                 stride, inputOrder));
}

// Box encodings (ty, tx, th, tw per anchor) and the face scores' logits, both flat
// in anchor order; the logits come with a zero background class before each.
void addPredictor(DnnGraph& g, NetPin features, const TfjsWeights& w, int index, std::vector<NetPin>& boxes,
                  std::vector<NetPin>& scores) {
    const std::string prefix = "Prediction/BoxPredictor_" + std::to_string(index);
    const TfjsTensor& boxWeights = w.at(prefix + "/BoxEncodingPredictor/weights");
    boxes.push_back(addChannelsLastFlat(
        g, addTfConv(g, features, boxWeights, w.at(prefix + "/BoxEncodingPredictor/biases").values, 1)));

    // Three classes per anchor; the face is class 1.
    const TfjsTensor& classWeights = w.at(prefix + "/ClassPredictor/weights");
    const TfjsTensor& classBias = w.at(prefix + "/ClassPredictor/biases");
    const int in = classWeights.shape[2], anchors = classWeights.shape[3] / 3;
    VK_CHECK(classWeights.shape[0] == 1 && classWeights.shape[1] == 1 && classWeights.shape[3] == 3 * anchors);
    TfjsTensor two{{1, 1, in, 2 * anchors}, std::vector<float>(std::size_t(in) * 2 * anchors, 0.0f)};
    std::vector<float> bias(2 * anchors, 0.0f);
    for (int a = 0; a < anchors; ++a) {
        for (int c = 0; c < in; ++c) two.values[c * 2 * anchors + 2 * a + 1] = classWeights.values[c * 3 * anchors + 3 * a + 1];
        bias[2 * a + 1] = classBias.values[3 * a + 1];
    }
    scores.push_back(addChannelsLastFlat(g, addTfConv(g, features, two, bias, 1)));
}

}  // namespace

std::vector<cv::Vec4f> ssdAnchors(cv::Size input) {
    VK_CHECK(input.width > 0 && input.height > 0);
    std::vector<cv::Vec4f> anchors;
    const std::vector<int> rows = featureMapSides(input.height), columns = featureMapSides(input.width);
    const double baseY = double(kTrainedSide) / input.height, baseX = double(kTrainedSide) / input.width;
    for (int layer = 0; layer < kLayers; ++layer) {
        const int ny = rows[layer], nx = columns[layer];
        const auto specs = boxSpecs(layer);
        for (int i = 0; i < ny; ++i)
            for (int j = 0; j < nx; ++j) {
                const double cy = (i + 0.5) / ny, cx = (j + 0.5) / nx;
                for (const auto& [scale, ratio] : specs) {
                    const double h = baseY * scale / std::sqrt(ratio), w = baseX * scale * std::sqrt(ratio);
                    anchors.emplace_back(float(cy - 0.5 * h), float(cx - 0.5 * w), float(cy + 0.5 * h),
                                         float(cx + 0.5 * w));
                }
            }
    }
    return anchors;
}

std::vector<cv::Vec4f> ssdAnchors(int inputSide) { return ssdAnchors(cv::Size(inputSide, inputSide)); }

namespace {

// One run of the network on the input resized to `size`: its box encodings and face
// logits appended to `boxes` and `scores`, its anchors to `anchors`.
void addSsdRun(DnnGraph& g, const TfjsWeights& w, int inputSide, cv::Size size, std::vector<NetPin>& boxes,
               std::vector<NetPin>& scores, std::vector<cv::Vec4f>& anchors) {
    NetPin input = DnnGraph::input(0);
    if (size != cv::Size(inputSide, inputSide)) {
        // Bilinear with pixel centres, as the image library resizes.
        cv::dnn::LayerParams p;
        p.set("interpolation", "opencv_linear");
        p.set("height", size.height);
        p.set("width", size.width);
        input = g.add("Resize", p, {input});
    }
    // The source reads R, G, B / 127.5 - 1; the data holds B, G, R minus the means. A
    // layer of its own rather than folded into the first convolution, whose zero
    // padding must stay zero in the source's terms.
    const float means[3] = {104.0f, 177.0f, 123.0f};
    std::vector<float> scale(3, float(1.0 / 127.5)), shift(3);
    for (int c = 0; c < 3; ++c) shift[c] = float(means[c] / 127.5 - 1.0);
    NetPin x = addScaleShift(g, input, scale, shift);
    x = pointwise(g, x, w, std::string(kMobileNet) + "0_pointwise", 2, {2, 1, 0});

    NetPin conv11{};
    for (int layer = 1; layer <= 13; ++layer) {
        const std::string prefix = kMobileNet + std::to_string(layer);
        const int stride = layer == 2 || layer == 4 || layer == 6 || layer == 12 ? 2 : 1;
        std::vector<float> bnScale, bnShift;
        batchNormFactors(w, prefix + "_depthwise/BatchNorm", kEpsilon, bnScale, bnShift);
        x = addRelu6(g, addTfDepthwise(g, x, w.at(prefix + "_depthwise/depthwise_weights"), stride, bnScale, bnShift));
        x = pointwise(g, x, w, prefix + "_pointwise", 1);
        if (layer == 11) conv11 = x;
    }

    std::vector<NetPin> maps{conv11, x};
    NetPin y = x;
    for (int i = 0; i < 8; ++i) {
        y = pointwise(g, y, w, "Prediction/Conv2d_" + std::to_string(i) + "_pointwise", i % 2 ? 2 : 1);
        if (i % 2) maps.push_back(y);
    }
    for (int i = 0; i < kLayers; ++i) addPredictor(g, maps[i], w, i, boxes, scores);
    const std::vector<cv::Vec4f> own = ssdAnchors(size);
    anchors.insert(anchors.end(), own.begin(), own.end());
}

}  // namespace

std::string convertFaceDetector(const TfjsWeights& w, int inputSide, const std::vector<cv::Size>& networkSizes) {
    VK_CHECK(!networkSizes.empty());
    DnnGraph g({"data"});
    std::vector<NetPin> boxes, scores;
    std::vector<cv::Vec4f> anchors;
    for (const cv::Size& size : networkSizes) addSsdRun(g, w, inputSide, size, boxes, scores, anchors);
    const NetPin loc = g.concat(boxes, 1);
    const NetPin conf = g.add("Sigmoid", {}, {g.concat(scores, 1)});

    // Priors as the detection layer reads them: corners (x1, y1, x2, y2), then the
    // variances of every prior.
    const int n = int(anchors.size());
    const int sizes[3] = {1, 2, 4 * n};
    cv::Mat priors(3, sizes, CV_32F);
    float* corners = priors.ptr<float>(0, 0);
    float* variances = priors.ptr<float>(0, 1);
    for (int i = 0; i < n; ++i) {
        const cv::Vec4f& a = anchors[i];
        const float xy[4] = {a[1], a[0], a[3], a[2]};
        for (int k = 0; k < 4; ++k) {
            corners[4 * i + k] = xy[k];
            variances[4 * i + k] = kVariances[k];
        }
    }
    cv::dnn::LayerParams constant;
    constant.blobs = {priors};
    const NetPin prior = g.add("Const", constant, {}, "priors");

    cv::dnn::LayerParams p;
    p.set("num_classes", 2);
    p.set("share_location", true);
    p.set("background_label_id", 0);
    p.set("nms_threshold", 0.5f);
    p.set("top_k", 400);
    p.set("keep_top_k", 100);
    p.set("code_type", "CENTER_SIZE");
    p.set("confidence_threshold", 0.05f);
    // The encodings come as (ty, tx, th, tw).
    p.set("loc_pred_transposed", true);
    p.set("variance_encoded_in_target", false);
    p.set("clip", false);
    p.set("normalized_bbox", true);
    g.add("DetectionOutput", p, {loc, conf, prior}, "detection_out");
    return g.bytes();
}

const TfjsWeights& faceApiDetectorWeights() {
    static const TfjsWeights w = TfjsWeights::load(faceApiModelFolder(), "ssd_mobilenetv1_model");
    return w;
}

std::string faceDetectorNetwork(const DemoOptions&) {
    // The program squeezes every photo into the square input: the network also runs on
    // it turned back into the shapes of portrait and landscape photos (3 : 4, 4 : 3),
    // where their faces look as it was trained on them.
    const int q = kTrainedSide * 3 / 4;
    return convertFaceDetector(faceApiDetectorWeights(), kInputSide,
                               {{kTrainedSide, kTrainedSide}, {q, kTrainedSide}, {kTrainedSide, q}});
}

}  // namespace velkora::demo
