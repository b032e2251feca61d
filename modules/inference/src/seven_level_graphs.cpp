/*
 * Runs a network that shrinks the image over several levels and grows it back, joining each
 * growing step with the output saved on the way down. The shapes of all layers are checked before
 * the large tensors are reserved. The input tensor feeds a block, the block fills the output
 * tensor, and the next step pads, doubles or swaps that into the input again. Three entry points
 * share this run and differ in borders, in the last activation and in how the final planes become
 * an image.
 */
#include <algorithm>

#include <opencv2/core/utility.hpp>

#include "graph_support.h"
#include "plan_check.h"
#include "velkora/core/check.h"
#include "velkora/inference/engine_graphs.h"

namespace velkora {
namespace {

enum class SevenLevel { Relighting, Cloth, Hair };

// The whole layer plan on shapes, before anything runs.
void checkPlan(const EngineNetwork& net, const std::string& name, const cv::Mat& image, bool cloth) {
    using graph::Planes;
    using graph::PlanCheck;
    const PlanCheck plan(net, name);
    // Cloth passes its planes on unbordered on the way down only; from layer 21 on, the border is
    // there for all kinds.
    auto entry = [&](Planes p) { return cloth ? p : PlanCheck::bordered(p); };
    Planes x = plan.block(0, entry({3, image.cols, image.rows}));
    // Skip 0 carries zeros up to layer 3's input size with channels rounded up to 8.
    const int64_t padded0 = int64_t(graph::paddedInputFloats(net[3], net[3].inChannels));
    // The division cannot be by zero, since the check of block 0 requires at least one output
    // pixel. If 64 planes of 256 x 256 precede a layer 3 reading 258 x 258, this is 4260096 /
    // 65536, cut to 65 planes.
    Planes skips[6] = {{std::max(x.c, padded0 / (x.w * x.h)), x.w, x.h}};
    for (size_t level = 0; level < 6; ++level) {
        x = plan.block(3 + 3 * level, entry(x));
        // The last level is not saved, because its output goes straight on to block 21.
        if (level < 5) skips[level + 1] = x;
    }
    x = plan.block(21, PlanCheck::bordered(x));
    // Blocks 24, 27 up to 39 take the skips in reverse, the smallest first.
    for (size_t k = 0; k < 6; ++k) x = plan.block(24 + 3 * k, plan.upConcat(x, skips[5 - k]));
    const Planes out = plan.pair(42, x);
    plan.require(out.w == image.cols && out.h == image.rows && out.c >= 1, 43, "final output is not of the image's size");
}

// Runs the 44 layers on the image; the output planes end in `planes`.
void runSevenLevel(const std::string& networkName, const cv::Mat& image, SevenLevel kind,
                   const char* graphName, EngineTensor& planes) {
    // Taken before loading, so the logged time covers fetching and reading the network.
    const int64_t start = cv::getTickCount();
    const EngineNetwork net = graph::loadNetwork(networkName, 44);
    graph::logLoadTime(start);
    VK_CHECK_EQ(image.type(), CV_8UC3) << graphName << " reads an 8-bit BGR image";
    const bool cloth = kind == SevenLevel::Cloth;
    // Relighting and hair pad the input themselves; cloth's first layer reads it as it is.
    checkPlan(net, networkName, image, cloth);
    const int32_t mode = cloth ? kBorderWrapColumns : kBorderReplicateAll;

    EngineTensor input, output, scratch;
    input.reserve(kSevenLevelGraphTensorFloats);
    VK_CHECK(input.data) << "Unable to allocate memory";
    output.reserve(kSevenLevelGraphTensorFloats);
    VK_CHECK(output.data) << "Unable to allocate memory";
    // Reads `input` and leaves its result in `output`, so each step must refill `input` before the
    // next call.
    auto block = [&](size_t i) { deformableBlock(net, i, input, scratch, output, 0); };

    const EngineTensor P = imageToPlanarRgb(image);
    if (cloth)
        graph::assign(input, P);
    else
        net[0].padInput(P, input, kBorderReplicateAll);
    block(0);
    EngineTensor skips[6];
    skips[0] = graph::keepPaddedSkip(output, graph::outputFloats(net[2]),
                                     graph::paddedInputFloats(net[3], net[3].inChannels));
    for (size_t level = 0; level < 6; ++level) {
        const size_t layer = 3 + 3 * level;
        if (cloth)
            input.swap(output);
        else
            net[layer].padInput(output, input, kBorderReplicateAll);
        block(layer);
        if (level < 5) skips[level + 1] = output;
    }
    net[21].padInput(output, input, mode);
    block(21);
    for (size_t k = 0; k < 6; ++k) {
        const size_t layer = 24 + 3 * k;
        net[layer].upsampleConcat(output, input, skips[5 - k], false, mode);
        // Each skip is read once, so its memory is given back before the next, larger step.
        skips[5 - k].release();
        block(layer);
    }
    // `input` is no longer needed as a source, so it receives the final planes, which are then
    // swapped out to the caller.
    graph::outputPair(net, 42, output, scratch, input,
                      kind == SevenLevel::Hair ? kActivationNone : kActivationTanh);
    planes.swap(input);
}

}  // namespace

void runRelightingNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output) {
    EngineTensor planes;
    runSevenLevel(networkName, image, SevenLevel::Relighting, "runRelightingNet", planes);
    const size_t N = image.total();
    // The planes come in red, green, blue order and are listed backwards to merge as BGR. These
    // matrices only wrap the memory of `planes`, which must stay alive until the merge is done.
    cv::Mat channels[3] = {cv::Mat(image.size(), CV_32FC1, planes.data + 2 * N),
                           cv::Mat(image.size(), CV_32FC1, planes.data + N),
                           cv::Mat(image.size(), CV_32FC1, planes.data)};
    cv::Mat merged;
    cv::merge(channels, 3, merged);
    // Maps -1 to 0 and 1 to 255; values beyond that are saturated.
    merged.convertTo(output, CV_8UC3, 127.5, 127.5);
}

void runClothSegmentationNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output) {
    EngineTensor planes;
    runSevenLevel(networkName, image, SevenLevel::Cloth, "runClothSegmentationNet", planes);
    cv::Mat map(image.size(), CV_8UC1);
    auto* m = map.ptr<uint8_t>();
    // Only the first plane is used. -1 becomes 0, -0.5 becomes 63.75 and rounds to 64, and 1
    // becomes 255.
    for (size_t i = 0; i < image.total(); ++i) m[i] = graph::roundToByte((planes.data[i] + 1.f) * 127.5f);
    output = map;
}

void runHairSegmentationNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output,
                            bool asFloat) {
    EngineTensor planes;
    runSevenLevel(networkName, image, SevenLevel::Hair, "runHairSegmentationNet", planes);
    if (asFloat) {
        // The clone is needed because the matrix only wraps `planes`, which is released on return.
        output = cv::Mat(image.size(), CV_32FC1, planes.data).clone();
        return;
    }
    cv::Mat mask(image.size(), CV_8UC1);
    auto* m = mask.ptr<uint8_t>();
    // Here 0 to 1 spans the byte range, so 0.5 gives 127.5, which rounds to 128. No activation
    // bounds the values before this, so the saturation matters.
    for (size_t i = 0; i < image.total(); ++i) m[i] = graph::roundToByte(planes.data[i] * 255.f);
    output = mask;
}

}  // namespace velkora
