/*
 * Builds a network description one layer at a time and serialises it. The typed methods turn their
 * arguments into layer parameters and blobs, and add records the layer and hands back its output
 * pin. Callers feed that pin to later calls, so a layer is recorded after the ones it reads.
 */
#include "dnn_graph.h"

#include "velkora/core/check.h"
#include "velkora/dnn/net_builders.h"
#include "velkora/dnn/net_writer.h"

namespace velkora::demo {

DnnGraph::DnnGraph(std::vector<std::string> inputNames) : net_(netOf(std::move(inputNames), {})) {}

NetPin DnnGraph::add(const std::string& type, cv::dnn::LayerParams params, const std::vector<NetPin>& inputs,
                     const std::string& name) {
    // Numbering starts at 1, as id 0 stands for the network's inputs. The number is shared by all
    // types, so a default name such as "Convolution3" does not recur among default names.
    const int id = nextId_++;
    net_.layers.push_back(layerRecord(id, name.empty() ? type + std::to_string(id) : name, type, std::move(params), inputs));
    return {id, 0};
}

NetPin DnnGraph::conv(NetPin in, const cv::Mat& weights, const std::vector<float>& bias) {
    VK_CHECK(weights.dims == 4 && weights.type() == CV_32F);
    // The bias is not optional here, since bias_term is fixed to true; pass zeros for none.
    VK_CHECK_EQ(bias.size(), std::size_t(weights.size[0]));
    const int kh = weights.size[2], kw = weights.size[3];
    VK_CHECK(kh % 2 == 1 && kw % 2 == 1) << "same-size convolutions need odd kernels";
    cv::dnn::LayerParams p;
    p.set("num_output", weights.size[0]);
    p.set("kernel_h", kh);
    p.set("kernel_w", kw);
    // At stride 1 an odd kernel k with k / 2 padding keeps the size: for k = 3, n + 2 - 3 + 1 = n.
    // An even kernel would change it by one.
    p.set("pad_h", kh / 2);
    p.set("pad_w", kw / 2);
    p.set("bias_term", true);
    // Both blobs are copies, as Mat would otherwise share the caller's memory. The bias becomes a
    // single row.
    p.blobs = {weights.clone(), cv::Mat(bias, true).reshape(1, 1)};
    return add("Convolution", p, {in});
}

// No padding is set, so a window as large as the input yields one value per channel.
NetPin DnnGraph::pool(NetPin in, const char* kind, int kh, int kw, int strideH, int strideW) {
    cv::dnn::LayerParams p;
    p.set("pool", kind);
    p.set("kernel_h", kh);
    p.set("kernel_w", kw);
    p.set("stride_h", strideH);
    p.set("stride_w", strideW);
    return add("Pooling", p, {in});
}

NetPin DnnGraph::power(NetPin in, float power, float scale, float shift) {
    cv::dnn::LayerParams p;
    p.set("power", power);
    p.set("scale", scale);
    p.set("shift", shift);
    return add("Power", p, {in});
}

NetPin DnnGraph::sum(NetPin a, NetPin b, float coeffA, float coeffB) {
    cv::dnn::LayerParams p;
    p.set("operation", "sum");
    // Coefficients 1 and -1 give a - b.
    const double coeffs[2] = {coeffA, coeffB};
    p.set("coeff", cv::dnn::DictValue::arrayReal(coeffs, 2));
    return add("Eltwise", p, {a, b});
}

NetPin DnnGraph::product(NetPin a, NetPin b) {
    cv::dnn::LayerParams p;
    p.set("operation", "prod");
    return add("Eltwise", p, {a, b});
}

NetPin DnnGraph::reshape(NetPin in, const std::vector<int>& shape, const std::string& name) {
    cv::dnn::LayerParams p;
    p.set("dim", cv::dnn::DictValue::arrayInt(shape.data(), static_cast<int>(shape.size())));
    return add("Reshape", p, {in}, name);
}

NetPin DnnGraph::softmax(NetPin in, int axis) {
    cv::dnn::LayerParams p;
    p.set("axis", axis);
    return add("Softmax", p, {in});
}

NetPin DnnGraph::concat(const std::vector<NetPin>& in, int axis) {
    cv::dnn::LayerParams p;
    p.set("axis", axis);
    return add("Concat", p, in);
}

// Both lists hold one entry per axis, in the same order: begin {0, 0, 8, 8} with size {-1, -1,
// 112, 112} crops a 112 x 112 window from all channels.
NetPin DnnGraph::slice(NetPin in, const std::vector<int>& begin, const std::vector<int>& size) {
    VK_CHECK_EQ(begin.size(), size.size());
    cv::dnn::LayerParams p;
    p.set("begin", cv::dnn::DictValue::arrayInt(begin.data(), static_cast<int>(begin.size())));
    p.set("size", cv::dnn::DictValue::arrayInt(size.data(), static_cast<int>(size.size())));
    return add("Slice", p, {in});
}

NetPin DnnGraph::innerProduct(NetPin in, const cv::Mat& weights, const std::vector<float>& bias,
                              const std::string& name) {
    VK_CHECK(weights.dims == 2 && weights.type() == CV_32F);
    VK_CHECK_EQ(bias.size(), std::size_t(weights.rows));
    cv::dnn::LayerParams p;
    p.set("num_output", weights.rows);
    p.set("bias_term", true);
    // Axis 0, the batch, stays; the rest is flattened, and its length must equal weights.cols.
    p.set("axis", 1);
    p.blobs = {weights.clone(), cv::Mat(bias, true).reshape(1, 1)};
    return add("InnerProduct", p, {in}, name);
}

std::string DnnGraph::bytes() const { return writeNet(net_); }

}  // namespace velkora::demo
