/*
 * Runs networks whose convolutions feed inner products and return plain numbers rather than
 * images. An entry point loads the network, checks the image and the layer shapes, and only then
 * allocates tensors and runs layers. Two tensors are swapped after each step, so the latest result
 * is the next input. One graph also branches: its image features are used twice, joined with
 * scalars and intermediate results.
 */
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "graph_support.h"
#include "plan_check.h"
#include "velkora/core/check.h"
#include "velkora/inference/engine_graphs.h"

namespace velkora {
namespace {

using graph::Planes;

// Convolutions first to last on the input, then the ten-layer classifier's products.
Planes checkConvolutions(const graph::PlanCheck& plan, Planes x, size_t first, size_t last) {
    for (size_t i = first; i <= last; ++i) x = plan.conv(i, x);
    return x;
}

void checkClassifierPlan(const EngineNetwork& net, const std::string& name, Planes input) {
    const graph::PlanCheck plan(net, name);
    // The last convolution's planes are read as one flat vector, so layer 8 must take exactly c *
    // w * h values.
    const Planes F = checkConvolutions(plan, input, 0, 7);
    plan.dense(9, plan.dense(8, F.c * F.w * F.h));
}

// Layers 0 to 7 (convolutions) and 8, 9 (inner products) of the classifier
// shape on the input in x; returns layer 9's first value.
float runClassifierLayers(const EngineNetwork& net, EngineTensor& x, EngineTensor& y) {
    for (size_t i = 0; i < 8; ++i) {
        net[i].convolve(x, y, kActivationLeakyRelu, 0);
        // The result just written becomes the next input, and the old input's storage is reused.
        x.swap(y);
    }
    // There is no swap here: layer 8 writes y, and layer 9 writes back into x. The final value
    // gets no activation.
    net[8].innerProduct(x, y);
    leakyReluInPlace(y);
    net[9].innerProduct(y, x);
    VK_CHECK_GE(x.size, 1u) << "the classifier's last layer has no output";
    return x.data[0];
}

void reserveScoreTensors(EngineTensor& x, EngineTensor& y) {
    x.reserve(kScoreGraphTensorFloats);
    y.reserve(kScoreGraphTensorFloats);
}

}  // namespace

float runClassifierNet(const std::string& networkName, const cv::Mat& image) {
    const EngineNetwork net = graph::loadNetwork(networkName, 10);
    graph::checkImage(image, net[0].inWidth, net[0].inHeight, "runClassifierNet");
    checkClassifierPlan(net, networkName, {3, image.cols, image.rows});
    EngineTensor x, y;
    reserveScoreTensors(x, y);
    graph::assign(x, imageToPlanarRgb(image));
    return runClassifierLayers(net, x, y);
}

float runGlassesCheckNet(const std::string& networkName, const cv::Mat& first, const cv::Mat& second) {
    const EngineNetwork net = graph::loadNetwork(networkName, 10);
    VK_CHECK(first.type() == CV_8UC3 && second.type() == CV_8UC3) << "runGlassesCheckNet reads 8-bit BGR images";
    VK_CHECK(first.size() == second.size()) << "runGlassesCheckNet reads two images of one size";
    // The region ends at 120 + 272 = 392 and 200 + 140 = 340. If clipping it to the image changes
    // it, the image is too small.
    const cv::Rect eyes(120, 200, 272, 140);
    VK_CHECK((eyes & cv::Rect(0, 0, first.cols, first.rows)) == eyes)
        << "runGlassesCheckNet needs images of at least 392 x 340";
    constexpr int kSide = 256;
    checkClassifierPlan(net, networkName, {6, kSide, kSide});
    cv::Mat a, b;
    cv::resize(first(eyes), a, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
    cv::resize(second(eyes), b, cv::Size(kSide, kSide), 0, 0, cv::INTER_LINEAR);
    const EngineTensor pa = imageToPlanarRgb(a), pb = imageToPlanarRgb(b);
    EngineTensor x, y;
    reserveScoreTensors(x, y);
    x.resize(2 * pa.size);
    std::memcpy(x.data, pa.data, pa.size * sizeof(float));
    // The six input planes are the first image's three, then the second minus the first, so two
    // identical images give zeros there.
    for (uint64_t i = 0; i < pa.size; ++i) x.data[pa.size + i] = pb.data[i] - pa.data[i];
    return runClassifierLayers(net, x, y);
}

void runBodyShapeNet(std::vector<float>& first, std::vector<float>& second,
                     const std::string& networkName, const cv::Mat& image, float sign,
                     float secondScalar, float thirdScalar) {
    const EngineNetwork net = graph::loadNetwork(networkName, 18);
    graph::checkImage(image, net[0].inWidth, net[0].inHeight, "runBodyShapeNet");
    {
        const graph::PlanCheck plan(net, networkName);
        // Layers 0 to 6 convolve, 7 to 10 read the features and one scalar, 11 to 13 read three
        // scalars, and 14 to 17 read the features and both branch results.
        const Planes f = checkConvolutions(plan, {3, image.cols, image.rows}, 0, 6);
        const int64_t F = f.c * f.w * f.h;
        const int64_t A = plan.dense(10, plan.dense(9, plan.dense(8, plan.dense(7, F + 1))));
        const int64_t B = plan.dense(13, plan.dense(12, plan.dense(11, 3)));
        plan.dense(17, plan.dense(16, plan.dense(15, plan.dense(14, F + A + B))));
    }
    EngineTensor x, y;
    reserveScoreTensors(x, y);
    graph::assign(x, imageToPlanarRgb(image));
    for (size_t i = 0; i < 7; ++i) {
        net[i].convolve(x, y, kActivationLeakyRelu, 0);
        x.swap(y);
    }
    // Kept aside because x is overwritten by the branches, while layer 14 needs the bare features
    // again. It has to be taken before the sign is appended.
    const EngineTensor F = x;
    auto dense = [&](size_t i, bool activate) {
        net[i].innerProduct(x, y);
        if (activate) leakyReluInPlace(y);
        x.swap(y);
    };
    x.append(&sign, 1);
    dense(7, true);
    dense(8, true);
    dense(9, true);
    dense(10, false);
    const EngineTensor A = x;
    // Layer 10's values, without activation, are both the first result and an input to the last
    // branch.
    first.assign(A.data, A.data + A.size);

    const float scalars[3] = {sign, secondScalar, thirdScalar / 985.f};
    // Emptying x first makes the append below start a new vector of exactly 3 values.
    x.resize(0);
    x.append(scalars, 3);
    dense(11, true);
    dense(12, true);
    dense(13, true);
    const EngineTensor B = x;

    // The order is features, A, B. The plan check compares only their total count, so it would not
    // notice a changed order.
    graph::assign(x, F);
    x.append(A);
    x.append(B);
    dense(14, true);
    dense(15, true);
    dense(16, true);
    dense(17, false);
    second.assign(x.data, x.data + x.size);
}

}  // namespace velkora
