#include "network_resources.h"

#include <cmath>
#include <map>
#include <utility>

#include <opencv2/core.hpp>

#include "velkora/core/check.h"
#include "velkora/inference/engine_graph_builders.h"

namespace velkora::demo {
namespace {

// Tap t = ky * 3 + kx of a 3 x 3 kernel reads row y + ky - 1 and column x + kx - 1.
constexpr int kCentre = 4, kAbove = 1;

constexpr int kFace = 12;

// Channels of the branches and encoder-decoder, the coarse output and the narrow
// refinement layer; only the first few carry anything.
struct HeadChannels {
    int branch, coarse, narrow;
};
HeadChannels headChannels(const DemoOptions& o) {
    if (!o.fullSize) return {8, 3, 4};
    return {kFullSizeTwoResolutionChannels.branch, kFullSizeTwoResolutionChannels.coarse,
            kFullSizeTwoResolutionChannels.refine};
}

// Knots of the piecewise-linear inverse of tanh that carries colours through the
// final activation, dense where tanh flattens.
constexpr float kKnots[] = {-0.99f, -0.97f, -0.93f, -0.85f, -0.7f, -0.4f, 0.0f,
                            0.4f,   0.7f,   0.85f,  0.93f,  0.97f, 0.99f};
constexpr int kKnotCount = sizeof(kKnots) / sizeof(kKnots[0]);
constexpr int kPerColour = 1 + kKnotCount;
constexpr int kGeometryChannel = 3 * kPerColour;

// Radii of the bald head by quarters of the unwrapping's height, top to bottom
// (cranium, eyes, mouth and chin, neck); the decoder smooths between them.
constexpr float kQuarterRadii[4] = {0.095f, 0.097f, 0.072f, 0.057f};
// The pipeline scales the predicted geometry by one third.
constexpr float kGeometryScale = 3.0f;
// Keeps the geometry's code positive through the leaky ReLUs; taken off at the end.
constexpr float kGeometryOffset = 2.0f;
// tanh of this is exactly -1 in the engine: no hair, and no hair geometry.
constexpr float kSaturated = -60.0f;

float lrelu(float v) { return v > 0 ? v : 0.2f * v; }

// z(v) = a + b (v + 1) + sum_k c_k lrelu(v - knot_k) fitted to atanh(v) over the
// 256 colour codes, with errors weighted as they show after tanh.
std::vector<double> fitInverseTanh() {
    cv::Mat A(256, 2 + kKnotCount, CV_64F), y(256, 1, CV_64F);
    for (int code = 0; code < 256; ++code) {
        const float v = float(code) * (2.0f / 255.0f) - 1.0f;
        const double clipped = std::min(std::max(double(v), -0.9985), 0.9985);
        const double weight = 1.0 - clipped * clipped;
        A.at<double>(code, 0) = weight;
        A.at<double>(code, 1) = weight * (v + 1.0f);
        for (int k = 0; k < kKnotCount; ++k) A.at<double>(code, 2 + k) = weight * lrelu(v - kKnots[k]);
        y.at<double>(code, 0) = weight * std::atanh(clipped);
    }
    cv::Mat coefficients;
    VK_CHECK(cv::solve(A, y, coefficients, cv::DECOMP_SVD));
    return std::vector<double>(coefficients.begin<double>(), coefficients.end<double>());
}

// Sparse weights and biases of every layer; all others are zero.
class Plan {
public:
    void weight(size_t layer, int out, int in, int tap, float value) { weights_[{layer, out, in * 9 + tap}] = value; }
    void bias(size_t layer, int out, float value) { biases_[{layer, out}] = value; }
    // out = in, read through the centre tap.
    void pass(size_t layer, int out, int in, float bias = 0) {
        weight(layer, out, in, kCentre, 1.0f);
        if (bias != 0) this->bias(layer, out, bias);
    }
    // out = in blurred by (1 2 1) x (1 2 1) / 16.
    void blur(size_t layer, int out, int in) {
        const float k[3] = {0.25f, 0.5f, 0.25f};
        for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx) weight(layer, out, in, ky * 3 + kx, k[ky] * k[kx]);
    }

    void install(NetworkBuilder& b) const {
        b.zeroWeights = true;
        b.weight = [this](size_t layer, int row, int column, float& value) {
            auto it = weights_.find({layer, row, column});
            if (it == weights_.end()) return false;
            value = it->second;
            return true;
        };
        b.bias = [this](size_t layer, int c) {
            auto it = biases_.find({layer, c});
            return it == biases_.end() ? 0.0f : it->second;
        };
    }

private:
    std::map<std::tuple<size_t, int, int>, float> weights_;
    std::map<std::pair<size_t, int>, float> biases_;
};

// The code of a radius in the geometry plane before its tanh.
float radiusCode(float radius) { return std::atanh(2.0f * kGeometryScale * radius - 1.0f); }

Plan headPlan(const HeadChannels& ch) {
    Plan p;
    // Full-resolution branch: the colours plus one, positive through both leaky ReLUs.
    for (int c = 0; c < 3; ++c) {
        p.pass(1, c, c, 1.0f);
        p.pass(2, c, c);
    }
    // Merge: one constant channel; the encoder carries it down to 4 x 4.
    p.bias(15, 0, 1.0f);
    for (size_t block = 16; block <= 28; block += 3) {
        p.bias(block + 1, 0, 1.0f);
        if (block < 28) p.bias(block + 2, 0, 1.0f);
    }
    // At 4 x 4 the zero padding tells the rows apart: shifting the constant down one
    // row gives [row >= 1], shifting it up [row <= 2].
    p.pass(30, 0, 0);
    p.weight(30, 1, 0, kAbove, 1.0f);
    p.weight(30, 2, 0, 7, 1.0f);
    // The bottleneck reads them bordered (rows replicated): [row >= 2] and, after its
    // zero-padded convolution, [row >= 3].
    p.pass(32, 0, 0);
    p.pass(32, 1, 1);
    p.weight(32, 2, 1, kAbove, 1.0f);
    const float code[4] = {radiusCode(kQuarterRadii[0]), radiusCode(kQuarterRadii[1]),
                           radiusCode(kQuarterRadii[2]), radiusCode(kQuarterRadii[3])};
    // Geometry code of the row quarter, plus the offset.
    p.weight(33, 0, 0, kCentre, code[0] + kGeometryOffset);
    p.weight(33, 0, 1, kCentre, code[1] - code[0]);
    p.weight(33, 0, 2, kCentre, code[2] - code[1]);
    p.weight(33, 0, 2, kAbove, code[3] - code[2]);
    // Decoder: each level doubles the geometry and blurs it; the skips are not read.
    for (size_t block = 34; block <= 49; block += 3) {
        p.blur(block + 1, 0, 0);
        p.pass(block + 2, 0, 0);
    }
    // Refinement input: the decoder's planes, the coarse planes, then the full-resolution
    // branch. Colours and geometry go on; the colours fan out over the knots.
    const int faceAt = ch.branch + ch.coarse;
    for (int c = 0; c < 3; ++c) p.pass(55, c, faceAt + c);
    p.blur(55, 3, 0);
    const std::vector<double> inverse = fitInverseTanh();
    for (int c = 0; c < 3; ++c) {
        p.pass(56, c * kPerColour, c);
        for (int k = 0; k < kKnotCount; ++k) p.pass(56, c * kPerColour + 1 + k, c, -(1.0f + kKnots[k]));
        // Output plane c is red, green, blue as the input planes are.
        p.bias(58, c, float(inverse[0]));
        p.weight(58, c, c * kPerColour, kCentre, float(inverse[1]));
        for (int k = 0; k < kKnotCount; ++k)
            p.weight(58, c, c * kPerColour + 1 + k, kCentre, float(inverse[2 + k]));
    }
    p.pass(56, kGeometryChannel, 3);
    // Planes 3 to 6: hair multipliers 1, no hair, the bald geometry, no hair geometry.
    p.bias(58, 4, kSaturated);
    p.weight(58, 5, kGeometryChannel, kCentre, 1.0f);
    p.bias(58, 5, -kGeometryOffset);
    p.bias(58, 6, kSaturated);
    return p;
}

}  // namespace

std::string headNetwork(const DemoOptions& options) {
    const HeadChannels ch = headChannels(options);
    const Plan plan = headPlan(ch);
    NetworkBuilder b;
    plan.install(b);
    // The layer shapes of the two-resolution head graph; the refinement block is
    // narrow where it only carries planes and wide where the colours fan out.
    const EngineShape P{3, 512, 512}, Q{3, 256, 256};
    const EngineShape F0 = b.block(P, kFace);
    const EngineShape F1 = b.block(b.block(F0, ch.branch, 2), ch.branch, 2);
    const EngineShape skip0 = b.block(Q, ch.branch);
    const EngineShape G = b.block(skip0, ch.branch, 2);
    EngineShape x = b.conv({G.c + F1.c, G.w, G.h}, ch.branch, 3, 1, false);
    EngineShape skips[6] = {skip0, x};
    for (int i = 0; i < 5; ++i) {
        x = b.block(x, ch.branch, 2);
        if (i < 4) skips[i + 2] = x;
    }
    x = b.block({x.c, x.w + 2, x.h + 2}, ch.branch, 1, true);
    for (int k = 0; k < 6; ++k) {
        const EngineShape& s = skips[5 - k];
        x = b.block({x.c + s.c, 2 * x.w + 2, 2 * x.h + 2}, ch.branch, 1, true);
    }
    const EngineShape R = b.outputPair(x, ch.coarse, uint32_t(ch.coarse));
    const EngineShape in{x.c + R.c + F0.c, 2 * x.w + 2, 2 * x.h + 2};
    b.conv(in, 18, 3, 1, true, 0, 0);
    const EngineShape narrow = b.conv(in, ch.narrow, 3, 1, true, 1);
    const EngineShape wide = b.conv(narrow, kGeometryChannel + 1, 3, 1, false);
    b.outputPair(wide, 7);
    VK_CHECK_EQ(b.size(), std::size_t(59));
    return b.bytes();
}

}  // namespace velkora::demo
