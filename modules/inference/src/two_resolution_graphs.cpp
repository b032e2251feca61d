/*
 * Runs three image networks that take a 512 x 512 picture at full and half size, merge both
 * branches, pass the result through an encoder and a decoder joined by skips, and refine a
 * half-size coarse output to full size. A run loads the network, checks the image, walks the plan
 * on shapes and then computes, so a file of the wrong shape stops before a layer runs. checkPlan
 * and runLayers spell out the same layer order and must change together.
 */
#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine_kernels.h"
#include "graph_support.h"
#include "plan_check.h"
#include "velkora/core/check.h"
#include "velkora/fastops/parallel_ranges.h"
#include "velkora/inference/engine_graphs.h"

namespace velkora {
namespace {

// Removal runs the half-size branch first and has 60 layers; Smile and Head start with the
// full-size branch and have 59. Smile and Head differ in the F0 channels they carry to the
// refinement (16 and 12) and in the final planes they need (3 and 7).
enum class TwoResolution { Removal, Smile, Head };

constexpr int kSide = 512;

struct Tensors {
    // a and b swap roles from block to block, so which one holds the current features depends on
    // the step. s takes the offsets, so its content is lost at the next block.
    EngineTensor a, b, s;
};

// The whole layer plan on shapes, before anything runs.
void checkPlan(const EngineNetwork& net, const std::string& name, TwoResolution kind) {
    using graph::Planes;
    const graph::PlanCheck plan(net, name);
    const Planes P{3, kSide, kSide}, Q{3, kSide / 2, kSide / 2};
    const bool removal = kind == TwoResolution::Removal;
    Planes F0, F1, G, skip0;
    if (removal) {
        skip0 = plan.block(0, Q);
        G = plan.block(3, skip0);
        F0 = plan.block(6, P);
        F1 = plan.block(12, plan.block(9, F0));
    } else {
        F0 = plan.block(0, P);
        F1 = plan.block(6, plan.block(3, F0));
        skip0 = plan.block(9, Q);
        G = plan.block(12, skip0);
    }
    plan.require(F1.w == G.w && F1.h == G.h, 15, "merges branches of different sizes");
    const Planes M = plan.conv(15, {F1.c + G.c, G.w, G.h});
    // Removal adds G to the merge output value by value, so M may have fewer channels than G but
    // not more.
    if (removal) plan.require(M.c <= G.c && M.w == G.w && M.h == G.h, 15, "merge output larger than the half-resolution features");
    const EngineLayer& last0 = net[removal ? 2 : 11];
    // Skip 0 is kept with its padding channels. Dividing the padded float count by the plane size
    // gives the channels the decoder sees: 524288 floats in planes of 256 x 256 count as 8
    // channels, even if the layer writes 5.
    const int64_t padded0 = int64_t(graph::paddedInputFloats(last0, last0.outChannels));
    Planes skips[6] = {{std::max(skip0.c, padded0 / (skip0.w * skip0.h)), skip0.w, skip0.h}, M};
    Planes x = M;
    for (size_t i = 0; i < 5; ++i) {
        x = plan.block(16 + 3 * i, x);
        if (i < 4) skips[i + 2] = x;
    }
    x = plan.block(31, graph::PlanCheck::bordered(x));
    // Skips are used deepest first: k = 0 joins skips[5] at layer 34, and k = 5 joins skips[0] at
    // layer 49.
    for (size_t k = 0; k < 6; ++k) x = plan.block(34 + 3 * k, plan.upConcat(x, skips[5 - k]));
    const Planes R = plan.pair(52, x);
    const int64_t c = net[53].extraChannels;
    plan.require(c <= R.c, 53, "extra channels beyond the coarse output");
    Planes out;
    if (removal) {
        plan.require(R.c >= 3 && 2 * R.w == kSide && 2 * R.h == kSide, 53, "coarse output is not 3 planes of half size");
        const Planes half = plan.conv(54, {x.c + c, x.w, x.h});
        plan.require(F0.c == 16 && 2 * half.w == kSide && 2 * half.h == kSide, 55, "refinement parts do not match");
        out = plan.pair(58, plan.block(55, {half.c + F0.c, kSide + 2, kSide + 2}));
    } else {
        const int64_t E = kind == TwoResolution::Head ? 12 : 16;
        plan.require(F0.c == E && 2 * x.w == kSide && 2 * x.h == kSide && 2 * R.w == kSide, 54,
                     "refinement parts do not match");
        out = plan.pair(57, plan.block(54, {x.c + c + E, kSide + 2, kSide + 2}));
    }
    const int64_t planes = kind == TwoResolution::Head ? 7 : 3;
    plan.require(out.c >= planes && out.w == kSide && out.h == kSide, removal ? 59 : 58,
                 "final output is not " + std::to_string(planes) + " planes of 512 x 512");
}

// Runs the layers up to the full-resolution planes, left in t.a. False when the
// working tensors cannot be reserved and `mustReserve` asks for it.
bool runLayers(const EngineNetwork& net, TwoResolution kind, const cv::Mat& image, Tensors& t,
               uint64_t reservation, bool mustReserve) {
    const bool avail = engineBlockedLayoutAvailable();
    // These flags must agree with the avail argument given to upsampleConcat and
    // assembleBorderedInput, which prepare the input of the blocks that use them.
    const int32_t decoderFlags = avail ? kBlockKeepBlocked | kBlockInputBlocked : 0;
    EngineTensor& a = t.a;
    EngineTensor& b = t.b;
    EngineTensor& s = t.s;
    // If a cannot be reserved, b is not tried. Without mustReserve the failure is passed over here
    // and the run goes on.
    if (!a.reserve(reservation) || !b.reserve(reservation)) {
        if (mustReserve) return false;
    }
    auto block = [&](size_t i, EngineTensor& x, EngineTensor& out, int32_t flags = 0) {
        deformableBlock(net, i, x, s, out, flags);
    };

    const EngineTensor P = imageToPlanarRgb(image);
    EngineTensor Q;
    Q.resize(3 * (kSide / 2) * (kSide / 2));
    averagePool2x2(P.data, Q.data, 3, kSide, kSide);

    EngineTensor F0, F1, G, skips[6];
    if (kind == TwoResolution::Removal) {
        graph::assign(a, Q);
        block(0, a, b);
        // Skip 0 has to be taken while b still holds block 0's output, since b is soon reused for
        // P.
        skips[0] = graph::keepPaddedSkip(b, graph::outputFloats(net[2]),
                                         graph::paddedInputFloats(net[2], net[2].outChannels));
        block(3, b, a);
        G = a;
        graph::assign(b, P);
        block(6, b, a);
        F0 = a;
        block(9, a, b);
        block(12, b, a);
        // Merge G then F1 (in a), then M = M x 0.02 + G.
        graph::assign(b, G);
        b.append(a);
        net[15].convolve(b, a, kActivationLeakyRelu, 0);
        VK_CHECK_GE(G.size, a.size) << "merge output is larger than the half-resolution features";
        // The merge output is a small correction to G: 5 in a and 1 in G give 5 x 0.02 + 1 = 1.1.
        for (uint64_t i = 0; i < a.size; ++i) a.data[i] = a.data[i] * 0.02f + G.data[i];
    } else {
        graph::assign(a, P);
        block(0, a, b);
        F0 = b;
        block(3, b, a);
        block(6, a, b);
        F1 = b;
        graph::assign(a, Q);
        block(9, a, b);
        skips[0] = graph::keepPaddedSkip(b, graph::outputFloats(net[11]),
                                         graph::paddedInputFloats(net[11], net[11].outChannels));
        block(12, b, a);
        // Merge F1 then G (in a).
        graph::assign(b, F1);
        b.append(a);
        net[15].convolve(b, a, kActivationLeakyRelu, 0);
    }
    F1.release();
    G.release();

    // Encoder on M (in a).
    skips[1] = a;
    block(16, a, b);
    skips[2] = b;
    block(19, b, a);
    skips[3] = a;
    block(22, a, b);
    skips[4] = b;
    block(25, b, a);
    skips[5] = a;
    block(28, a, b);

    net[31].padInput(b, a, kBorderWrapColumns);
    block(31, a, b);
    for (size_t k = 0; k < 6; ++k) {
        const size_t layer = 34 + 3 * k;
        // The previous decoder output in b and its skip are joined in a. Releasing the skip
        // straight away frees its memory before the larger blocks run.
        net[layer].upsampleConcat(b, a, skips[5 - k], avail, kBorderWrapColumns);
        skips[5 - k].release();
        block(layer, a, b, decoderFlags);
    }

    // Coarse output R into a; the decoder output stays in b.
    graph::outputPair(net, 52, b, s, a,
                      kind == TwoResolution::Removal ? kActivationNone : kActivationTanh);
    const uint64_t c = net[53].extraChannels;

    if (kind != TwoResolution::Removal) {
        const EngineLayer& L54 = net[54];
        const uint64_t E = kind == TwoResolution::Head ? 12 : 16;
        // The decoder's share below is inChannels - c - E in unsigned arithmetic, which would wrap
        // to a huge count for a layer with too few channels. With c = 3 and E = 12, the least
        // accepted is 15.
        VK_CHECK_GE(uint64_t(std::max(L54.inChannels, 0)), c + E) << "refinement input channels";
        s.swap(a);  // R to s: the offsets are spent
        // The layer reads decoder planes first, then c coarse planes, then F0. The half-size
        // sources are passed with true, the full-size F0 with false.
        graph::assembleBorderedInput(L54, a, b, {&b, uint64_t(L54.inChannels) - c - E, true},
                                     {{&s, c, true}, {&F0, E, false}}, avail);
        F0.release();
        block(54, a, b, decoderFlags);
        graph::outputPair(net, 57, b, s, a, kActivationTanh);
        return true;
    }

    const EngineLayer& L55 = net[55];
    VK_CHECK(L55.inWidth >= 4 && L55.inHeight >= 4) << "refinement input size";
    // Taking off the border and halving gives the coarse size: (514 - 2) / 2 = 256.
    const uint64_t w = (uint64_t(L55.inWidth) - 2) / 2, h = (uint64_t(L55.inHeight) - 2) / 2;
    VK_CHECK_GE(a.size, 3 * w * h) << "coarse output has fewer than 3 planes";
    const uint64_t rSize = a.size;
    EngineTensor U;
    U.resize(3 * 4 * w * h);
    // U must come from the raw coarse values, before the tanh below changes a in place for the
    // refinement. In the other order the coarse part would go through tanh twice, as the final sum
    // gets one too.
    kernels::upsample2x(a.data, U.data, 3, w, h, 0);
    for (uint64_t i = 0; i < a.size; ++i) a.data[i] = std::tanh(a.data[i]);
    VK_CHECK_GE(a.size, c * w * h) << "coarse output has fewer planes than the refinement reads";
    graph::assign(s, b);
    s.append(a.data, c * w * h);
    net[54].convolve(s, b, kActivationLeakyRelu, 0);
    const uint64_t E = 16;
    VK_CHECK_GE(uint64_t(std::max(L55.inChannels, 0)), E) << "refinement input channels";
    graph::assembleBorderedInput(L55, a, b, {&b, uint64_t(L55.inChannels) - E, true}, {{&F0, E, false}},
                                 avail);
    F0.release();
    block(55, a, b, decoderFlags);
    graph::outputPair(net, 58, b, s, a, kActivationNone);
    // A coarse output of more than three planes must not reach past U or V.
    const uint64_t n = std::min({4 * rSize, U.size, a.size});
    // With U = 0.5 and a refinement value of 2 the sum is 0.7, and the tanh that follows gives
    // about 0.604.
    for (uint64_t i = 0; i < n; ++i)
        a.data[i] = static_cast<float>(double(U.data[i]) + double(a.data[i]) * 0.1);
    for (uint64_t i = 0; i < a.size; ++i) a.data[i] = std::tanh(a.data[i]);
    return true;
}

void runColourGraph(const std::string& networkName, const cv::Mat& image, cv::Mat& output,
                    TwoResolution kind, const char* graphName) {
    const int64_t start = cv::getTickCount();
    EngineNetwork net = graph::loadNetwork(networkName, kind == TwoResolution::Removal ? 60 : 59);
    graph::logLoadTime(start);
    graph::checkImage(image, kSide, kSide, graphName);
    checkPlan(net, networkName, kind);
    Tensors t;
    runLayers(net, kind, image, t, kRemovalGraphTensorFloats, false);
    // 127.49999 (0x42FEFFFF) keeps 0 from rounding up to 128.
    output = graph::planesToBgr8(t.a.data, kSide, kSide, 127.49999f);
}

}  // namespace

void runRemovalNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output) {
    runColourGraph(networkName, image, output, TwoResolution::Removal, "runRemovalNet");
}

void runSmileRemovalNet(const std::string& networkName, const cv::Mat& image, cv::Mat& output) {
    runColourGraph(networkName, image, output, TwoResolution::Smile, "runSmileRemovalNet");
}

// Returns 0, or -1 when the working tensors cannot be reserved, with no output assigned by then. A
// wrong network or image fails a check instead. Final planes 0 to 2 are the texture, 3 the
// multipliers, 4 the hair mask, 5 the bald and 6 the full geometry.
int runHeadNet(const std::string& networkName, const cv::Mat& faceImage, cv::Mat& baldTexture,
               cv::Mat& baldGeometry, cv::Mat& fullGeometry, cv::Mat& hairMask,
               cv::Mat& hairMultipliers) {
    const int64_t start = cv::getTickCount();
    EngineNetwork net = graph::loadNetwork(networkName, 59);
    graph::logLoadTime(start);
    graph::checkImage(faceImage, kSide, kSide, "runHeadNet");
    checkPlan(net, networkName, TwoResolution::Head);
    Tensors t;
    if (!runLayers(net, TwoResolution::Head, faceImage, t, kHeadGraphTensorFloats, true)) return -1;

    const float* p = t.a.data;
    const size_t N = size_t(kSide) * kSide;
    cv::Mat texture = graph::planesToBgr8(p, kSide, kSide, 127.49999f);
    cv::Mat mask(kSide, kSide, CV_32FC1), multipliers(kSide, kSide, CV_32FC1);
    cv::Mat bald(kSide, kSide, CV_32FC1), full(kSide, kSide, CV_32FC1);
    auto* m = mask.ptr<float>();
    auto* mu = multipliers.ptr<float>();
    auto* b = bald.ptr<float>();
    auto* f = full.ptr<float>();
    forRanges(N, 8 * N * sizeof(float), [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            // The planes come from tanh, so mask and bald geometry map to 0 to 1 and multipliers
            // to 0 to 2. m and b must be set before f reads them.
            m[i] = (p[4 * N + i] + 1.f) * 0.5f;
            mu[i] = p[3 * N + i] + 1.f;
            b[i] = (p[5 * N + i] + 1.f) * 0.5f;
            // Plane 6 is a height above the bald geometry, weighted by the mask: p6 = 0, mask 0.5
            // and bald 0.4 give (0.5 + 0.003) x 0.5 + 0.4 = 0.6515.
            f[i] = ((p[6 * N + i] + 1.f) * 0.5f + 0.003f) * m[i] + b[i];
        }
    });
    baldTexture = texture;
    hairMask = mask;
    hairMultipliers = multipliers;
    // Nearest-neighbour halving picks the value at (2y, 2x) for (y, x), so no depths are blended
    // across an edge.
    cv::resize(bald, baldGeometry, cv::Size(256, 256), 0, 0, cv::INTER_NEAREST);
    cv::resize(full, fullGeometry, cv::Size(256, 256), 0, 0, cv::INTER_NEAREST);
    return 0;
}

}  // namespace velkora
