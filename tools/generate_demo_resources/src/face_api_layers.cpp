/*
 * Adds layers to a DnnGraph from weights stored in TensorFlow's layout. The convolution and dense
 * helpers reorder the weights to the output-first layout the graph expects, and can fold channel
 * orders, scales and shifts into them, which saves extra layers. The other helpers set the
 * parameters of activation, pooling, sum and flattening layers. Each returns the pin of its last
 * layer, so calls chain.
 */
#include "face_api_layers.h"

#include <cmath>

#include "velkora/core/check.h"

namespace velkora::demo {
namespace {

cv::Mat blob4(int a, int b, int c, int d) {
    const int sizes[4] = {a, b, c, d};
    return cv::Mat(4, sizes, CV_32F, cv::Scalar(0));
}

cv::dnn::LayerParams convParams(int outputs, int kh, int kw, int stride, bool bias, int groups) {
    cv::dnn::LayerParams p;
    p.set("num_output", outputs);
    p.set("kernel_h", kh);
    p.set("kernel_w", kw);
    p.set("stride_h", stride);
    p.set("stride_w", stride);
    // Padding is left to the layer through pad_mode, because TensorFlow's SAME depends on input
    // size and stride and can be uneven.
    p.set("pad_mode", "SAME");
    p.set("bias_term", bias);
    // The group count is stored under two keys; an ordinary convolution sets neither.
    if (groups > 1) {
        p.set("group", groups);
        p.set("num_groups", groups);
    }
    return p;
}

}  // namespace

NetPin addTfConv(DnnGraph& g, NetPin in, const TfjsTensor& filters, const std::vector<float>& bias, int stride,
                 const std::vector<int>& inputOrder, const std::string& name) {
    VK_CHECK_EQ(filters.shape.size(), 4u);
    const int kh = filters.shape[0], kw = filters.shape[1], ci = filters.shape[2], co = filters.shape[3];
    VK_CHECK(bias.empty() || int(bias.size()) == co);
    VK_CHECK(inputOrder.empty() || int(inputOrder.size()) == ci);
    // From height x width x in x out to out x in x height x width.
    cv::Mat w = blob4(co, ci, kh, kw);
    for (int y = 0; y < kh; ++y)
        for (int x = 0; x < kw; ++x)
            for (int c = 0; c < ci; ++c) {
                // With inputOrder {2, 1, 0}, graph channel 0 gets the weights of source channel 2,
                // so a network trained on RGB can read BGR without a permuting layer. For a 3 x 3
                // x 3 x 32 filter, y = 1, x = 2, source 0 and o = 5 read value (5 * 3 + 0) * 32 +
                // 5 = 485.
                const int source = inputOrder.empty() ? c : inputOrder[c];
                for (int o = 0; o < co; ++o)
                    w.ptr<float>(o, c)[y * kw + x] = filters.values[((y * kw + x) * ci + source) * co + o];
            }
    cv::dnn::LayerParams p = convParams(co, kh, kw, stride, !bias.empty(), 1);
    p.blobs = {w};
    if (!bias.empty()) p.blobs.push_back(cv::Mat(bias, true).reshape(1, 1));
    return g.add("Convolution", p, {in}, name);
}

// One filter per channel, so the group count equals the channel count and the blob has a single
// input channel. The result is scale * conv(x) + shift per channel; a normalisation that follows
// the convolution can thus be merged into it.
NetPin addTfDepthwise(DnnGraph& g, NetPin in, const TfjsTensor& filters, int stride, const std::vector<float>& scale,
                      const std::vector<float>& shift) {
    VK_CHECK(filters.shape.size() == 4u && filters.shape[3] == 1);
    const int kh = filters.shape[0], kw = filters.shape[1], c = filters.shape[2];
    VK_CHECK(scale.empty() || int(scale.size()) == c);
    VK_CHECK(shift.empty() || int(shift.size()) == c);
    cv::Mat w = blob4(c, 1, kh, kw);
    for (int y = 0; y < kh; ++y)
        for (int x = 0; x < kw; ++x)
            for (int k = 0; k < c; ++k)
                w.ptr<float>(k, 0)[y * kw + x] =
                    float(double(filters.values[(y * kw + x) * c + k]) * (scale.empty() ? 1.0 : double(scale[k])));
    cv::dnn::LayerParams p = convParams(c, kh, kw, stride, !shift.empty(), c);
    p.blobs = {w};
    if (!shift.empty()) p.blobs.push_back(cv::Mat(shift, true).reshape(1, 1));
    return g.add("Convolution", p, {in});
}

// The stride belongs to the depthwise step and the bias to the pointwise one. No activation is
// added, so callers can sum the raw outputs first.
NetPin addTfSeparable(DnnGraph& g, NetPin in, const TfjsWeights& w, const std::string& prefix, int stride) {
    const NetPin depthwise = addTfDepthwise(g, in, w.at(prefix + "/depthwise_filter"), stride);
    return addTfConv(g, depthwise, w.at(prefix + "/pointwise_filter"), w.at(prefix + "/bias").values, 1);
}

// Rewrites gamma * (x - mean) / sqrt(variance + epsilon) + beta as scale * x + shift. With gamma
// 2, variance 4, epsilon 0, mean 3 and beta 1, scale is 1 and shift -2; x = 5 gives 3 either way.
void batchNormFactors(const TfjsWeights& w, const std::string& prefix, double epsilon, std::vector<float>& scale,
                      std::vector<float>& shift) {
    const TfjsTensor &gamma = w.at(prefix + "/gamma"), &beta = w.at(prefix + "/beta"),
                     &mean = w.at(prefix + "/moving_mean"), &variance = w.at(prefix + "/moving_variance");
    const std::size_t n = gamma.values.size();
    VK_CHECK(beta.values.size() == n && mean.values.size() == n && variance.values.size() == n) << prefix;
    scale.resize(n);
    shift.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double s = double(gamma.values[i]) / std::sqrt(double(variance.values[i]) + epsilon);
        scale[i] = float(s);
        shift[i] = float(double(beta.values[i]) - double(mean.values[i]) * s);
    }
}

NetPin addRelu(DnnGraph& g, NetPin in) { return g.add("ReLU", {}, {in}); }

NetPin addRelu6(DnnGraph& g, NetPin in) {
    cv::dnn::LayerParams p;
    p.set("min_value", 0.0f);
    p.set("max_value", 6.0f);
    return g.add("ReLU6", p, {in});
}

NetPin addScaleShift(DnnGraph& g, NetPin in, const std::vector<float>& scale, const std::vector<float>& shift) {
    VK_CHECK_EQ(scale.size(), shift.size());
    cv::dnn::LayerParams p;
    // One factor and one offset per channel.
    p.set("axis", 1);
    p.set("bias_term", true);
    p.blobs = {cv::Mat(scale, true).reshape(1, 1), cv::Mat(shift, true).reshape(1, 1)};
    return g.add("Scale", p, {in});
}

NetPin addSum(DnnGraph& g, const std::vector<NetPin>& in) {
    cv::dnn::LayerParams p;
    p.set("operation", "sum");
    return g.add("Eltwise", p, in);
}

NetPin addTfPool(DnnGraph& g, NetPin in, const char* kind, int k, int s, bool same) {
    cv::dnn::LayerParams p;
    p.set("pool", kind);
    p.set("kernel_h", k);
    p.set("kernel_w", k);
    p.set("stride_h", s);
    p.set("stride_w", s);
    p.set("pad_mode", same ? "SAME" : "VALID");
    // Rounds the output size down, as TensorFlow does: 8 pixels with k = 3, s = 2 and no padding
    // give 3 outputs, where rounding up would give 4.
    p.set("ceil_mode", false);
    return g.add("Pooling", p, {in});
}

// Moves channels last before flattening, so that value (c, y, x) lands at (y * width + x) *
// channels + c, the order in which TensorFlow flattens. A dense layer's weights would otherwise
// meet the wrong inputs.
NetPin addChannelsLastFlat(DnnGraph& g, NetPin in) {
    cv::dnn::LayerParams permute;
    const int order[4] = {0, 2, 3, 1};
    permute.set("order", cv::dnn::DictValue::arrayInt(order, 4));
    cv::dnn::LayerParams flatten;
    flatten.set("axis", 1);
    return g.add("Flatten", flatten, {g.add("Permute", permute, {in})});
}

// Computes scale * (weights * x + bias) + shift. With scale 112 and shift -50, a source output of
// 0.5 becomes 6.
NetPin addTfDense(DnnGraph& g, NetPin in, const TfjsTensor& weights, const TfjsTensor& bias, const std::string& name,
                  float scale, const std::vector<float>& shift, const std::vector<int>& outputOrder) {
    VK_CHECK_EQ(weights.shape.size(), 2u);
    const int ni = weights.shape[0], no = weights.shape[1];
    VK_CHECK_EQ(int(bias.values.size()), no);
    VK_CHECK(shift.empty() || int(shift.size()) == no);
    VK_CHECK(outputOrder.empty() || int(outputOrder.size()) == no);
    cv::Mat w(no, ni, CV_32F);
    std::vector<float> b(no);
    for (int o = 0; o < no; ++o) {
        // Output o takes its weights and bias from source output outputOrder[o], while shift is
        // indexed by o, in the new order.
        const int source = outputOrder.empty() ? o : outputOrder[o];
        for (int i = 0; i < ni; ++i) w.at<float>(o, i) = float(double(weights.values[i * no + source]) * scale);
        b[o] = float(double(bias.values[source]) * scale + (shift.empty() ? 0.0 : double(shift[o])));
    }
    return g.innerProduct(in, w, b, name);
}

}  // namespace velkora::demo
