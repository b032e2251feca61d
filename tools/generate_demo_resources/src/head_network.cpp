#include "network_resources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <opencv2/core.hpp>

#include "engine_plan.h"
#include "head_shape.h"
#include "velkora/core/check.h"
#include "velkora/inference/engine_graph_builders.h"

namespace velkora::demo {
namespace {


constexpr int kFace = 12;

// Channels of the branches and encoder-decoder, the coarse output and the narrow
// refinement layer; only the first few carry anything.
struct HeadChannels {
    int branch, coarse, narrow;
};
HeadChannels headChannels(const DemoOptions& o) {
    if (!o.fullSize) return {8, 3, 8};
    return {kFullSizeTwoResolutionChannels.branch, kFullSizeTwoResolutionChannels.coarse,
            kFullSizeTwoResolutionChannels.refine};
}

// Knots of the piecewise-linear inverse of tanh that carries colours through the
// final activation, dense where tanh flattens.
constexpr float kKnots[] = {-0.99f, -0.97f, -0.93f, -0.85f, -0.7f, -0.4f, 0.0f,
                            0.4f,   0.7f,   0.85f,  0.93f,  0.97f, 0.99f};
constexpr int kKnotCount = sizeof(kKnots) / sizeof(kKnots[0]);
constexpr int kPerColour = 1 + kKnotCount;
constexpr int kGeometryChannel = 3 * kPerColour, kHairChannel = kGeometryChannel + 1;

// The pipeline scales the predicted geometry by one third.
constexpr float kGeometryScale = 3.0f;
// Keeps the geometry's code positive through the leaky ReLUs; taken off at the end.
constexpr float kGeometryOffset = 2.0f;
// The hair cap's code: tanh of 3 is a mask of 0.9975, which the pipeline strengthens
// to 1; of -12 exactly -1 in single precision, no hair. Kept positive like the geometry.
constexpr float kHairCode = 3.0f, kNoHairCode = -12.0f, kHairOffset = 13.0f;
// Meters of hair over the scalp.
constexpr float kHairThickness = 0.012f;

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

// The code of a radius in the geometry plane before its tanh.
float radiusCode(float radius) { return std::atanh(2.0f * kGeometryScale * radius - 1.0f); }

// The decoder carries the coordinate ramps (engine_plan.h) down to 64 x 64, where they
// become hinges relu(r - i) of the exact ramps r; the next level assembles
// from them, for every row band j of a 64 x 64 table, F_j(column) - M (1 - [row == j]),
// whose positive parts sum to the table's entry: an exact table lookup, table[row][column],
// that the last levels interpolate bilinearly (a doubling followed by a (1 2 1) blur).
constexpr int kTable = 64;
constexpr int hingeX(int i) { return 3 + (i - 1); }           // relu(x - i), i = 1 .. 63
constexpr int hingeY(int i) { return 3 + (kTable - 1) + (i - 1); }
constexpr int kHingeChannels = 3 + 2 * (kTable - 1);
// Per table its bands and their sum, then the constant.
struct Table {
    cv::Mat values;  // kTable x kTable, CV_64F, every entry in (0, drop)
    float drop;      // larger than every entry: an unselected band is negative
};
constexpr int kTables = 2;  // the bald geometry and the hair mask
constexpr int kBandChannels = kTables * (kTable + 1) + 1;
constexpr int band(int table, int j) { return table * (kTable + 1) + j; }
constexpr int bandSum(int table) { return band(table, kTable); }
constexpr int kBandConst = kTables * (kTable + 1);

int roundUp8(int c) { return (c + 7) / 8 * 8; }

// relu(ramp - i) as a sum of the hinge layer's leaky outputs.
Terms relu(bool across, int i) {
    const int ramp = across ? kRampX : kRampY;
    if (i <= 0) return {{ramp, 1.0f}, {kConst, -float(i)}};
    if (i >= kTable) return {};
    const float k = 1.0f / (1.0f - kSlope);
    return {{across ? hingeX(i) : hingeY(i), k}, {ramp, -kSlope * k}, {kConst, kSlope * k * float(i)}};
}

// Layers of the table lookup: the hinges (the 64 x 64 level's last convolution), the
// bands (the 128 x 128 level's deformable convolution) and their sum.
constexpr size_t kHingeLayer = 45, kBandLayer = 47, kSumLayer = 48;

// Output channel t of the sum layer is table t, looked up.
void tableLookup(Plan& p, const std::vector<Table>& tables) {
    VK_CHECK_EQ(tables.size(), size_t(kTables));
    // The hinges, from the 32 x 32 ramps doubled.
    p.pass(kHingeLayer, kConst, kConst);
    for (int axis = 0; axis < 2; ++axis) {
        const int ramp = axis == 0 ? kRampX : kRampY, tap = axis == 0 ? kLeft : kAbove;
        p.weight(kHingeLayer, ramp, ramp, kCentre, 1.0f);
        p.weight(kHingeLayer, ramp, ramp, tap, 1.0f);
        for (int i = 1; i < kTable; ++i) {
            const int out = axis == 0 ? hingeX(i) : hingeY(i);
            p.weight(kHingeLayer, out, ramp, kCentre, 1.0f);
            p.weight(kHingeLayer, out, ramp, tap, 1.0f);
            p.weight(kHingeLayer, out, kConst, kCentre, -float(i));
        }
    }
    p.pass(kBandLayer, kBandConst, kConst);
    const float k = 1.0f / (1.0f - kSlope);
    for (int t = 0; t < kTables; ++t) {
        const cv::Mat& table = tables[size_t(t)].values;
        const float drop = tables[size_t(t)].drop;
        VK_CHECK(table.rows == kTable && table.cols == kTable && table.type() == CV_64F);
        // Band j (row j + 1 of the ramp): the row's piecewise-linear F_j over the
        // columns, less the drop unless the row ramp is j + 1.
        Accumulator sum;
        for (int j = 0; j < kTable; ++j) {
            Accumulator row;
            auto T = [&](int column) { return table.at<double>(j, column - 1); };
            row.add(kConst, float(T(1)));
            row.add(relu(true, 1), T(2) - T(1));
            for (int i = 2; i < kTable; ++i) row.add(relu(true, i), T(i + 1) - 2 * T(i) + T(i - 1));
            sum.add(kConst, float(T(1)));
            sum.add(relu(true, 1), T(2) - T(1));
            for (int i = 2; i < kTable; ++i) sum.add(relu(true, i), T(i + 1) - 2 * T(i) + T(i - 1));
            // [row == j + 1] = relu(y - j) - 2 relu(y - j - 1) + relu(y - j - 2) at whole y.
            row.add(kConst, -drop);
            row.add(relu(false, j), drop);
            row.add(relu(false, j + 1), -2.0 * drop);
            row.add(relu(false, j + 2), drop);
            row.install(p, kBandLayer, band(t, j));
        }
        sum.install(p, kBandLayer, bandSum(t));
        // relu(z) = (lrelu(z) - 0.2 z) / 0.8, and the bands' z sum to F's sum less 63 drops.
        for (int j = 0; j < kTable; ++j) p.weight(kSumLayer, t, band(t, j), kCentre, k);
        p.weight(kSumLayer, t, bandSum(t), kCentre, -kSlope * k);
        p.weight(kSumLayer, t, kBandConst, kCentre, kSlope * k * drop * float(kTable - 1));
    }
}

Plan headPlan(const HeadChannels& ch, const std::vector<Table>& tables) {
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
    bottleneckRamps(p, 30, 32, 33);
    // Decoder levels 8 to 32 double the ramps, 64 passes them to the hinges; the skips
    // are not read.
    for (size_t block = 34; block <= 40; block += 3) doubleRamps(p, block + 1, block + 2);
    for (int c = 0; c < 3; ++c) p.pass(44, c, c);
    tableLookup(p, tables);
    // 256 x 256: the doubled tables blurred, which interpolates them.
    for (int t = 0; t < kTables; ++t) {
        p.blur(50, t, t);
        p.pass(51, t, t);
    }
    // Refinement input: the decoder's planes, the coarse planes, then the full-resolution
    // branch. Colours and geometry go on; the colours fan out over the knots.
    const int faceAt = ch.branch + ch.coarse;
    for (int c = 0; c < 3; ++c) p.pass(55, c, faceAt + c);
    p.blur(55, 3, 0);
    p.blur(55, 4, 1);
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
    p.pass(56, kHairChannel, 4);
    // Planes 3 to 6: hair multipliers 1, the hair cap, the bald geometry and the hair's
    // thickness over it.
    p.weight(58, 4, kHairChannel, kCentre, 1.0f);
    p.bias(58, 4, -kHairOffset);
    p.weight(58, 5, kGeometryChannel, kCentre, 1.0f);
    p.bias(58, 5, -kGeometryOffset);
    p.bias(58, 6, std::atanh(2.0f * (kGeometryScale * kHairThickness - 0.003f) - 1.0f));
    return p;
}


}  // namespace

std::string headNetwork(const DemoOptions& options, bool turned) {
    const HeadChannels ch = headChannels(options);
    const cv::Mat radii = baldHeadRadii(kTable, turned);
    cv::Mat geometry = radii.clone(), hair = hairCap(radii);
    for (double& r : cv::Mat_<double>(geometry)) r = radiusCode(float(r)) + kGeometryOffset;
    for (double& h : cv::Mat_<double>(hair)) h = kNoHairCode + (kHairCode - kNoHairCode) * h + kHairOffset;
    const Plan plan = headPlan(ch, {{geometry, 8.0f}, {hair, 32.0f}});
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
    // The table lookup's levels are as wide as its hinges and bands.
    for (int k = 0; k < 6; ++k) {
        const EngineShape& s = skips[5 - k];
        const EngineShape in{x.c + s.c, 2 * x.w + 2, 2 * x.h + 2};
        const int mid = k == 4 ? std::max(ch.branch, roundUp8(kBandChannels)) : ch.branch;
        const int out = k == 3 ? std::max(ch.branch, roundUp8(kHingeChannels)) : ch.branch;
        b.conv(in, 18, 3, 1, true, 0, 0, 0.2f);
        const EngineShape m = b.conv(in, mid, 3, 1, true, 1);
        x = b.conv(m, out, 3, 1, false);
    }
    const EngineShape R = b.outputPair(x, ch.coarse, uint32_t(ch.coarse));
    const EngineShape in{x.c + R.c + F0.c, 2 * x.w + 2, 2 * x.h + 2};
    b.conv(in, 18, 3, 1, true, 0, 0);
    const EngineShape narrow = b.conv(in, ch.narrow, 3, 1, true, 1);
    const EngineShape wide = b.conv(narrow, kHairChannel + 1, 3, 1, false);
    b.outputPair(wide, 7);
    VK_CHECK_EQ(b.size(), std::size_t(59));
    return b.bytes();
}

}  // namespace velkora::demo
