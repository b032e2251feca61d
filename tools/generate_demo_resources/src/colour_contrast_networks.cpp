// The hair and cloth segmentations of the demo store: fixed seven-level networks on a
// 256 x 256 image that shows the face where the canonical face lies at half its 512 x 512
// size (the hair segmenter's crop, the head network's bald texture). Both mark the
// pixels of one region whose colour differs from the cheeks':
// - hair over the scalp above the forehead: a bald head, or hair of the skin's colour,
//   shows none there, and the hair colour is then unknown;
// - clothing below the chin, where the neck shows skin.

#include <algorithm>
#include <cmath>

#include "engine_plan.h"
#include "network_resources.h"
#include "velkora/inference/engine_graph_builders.h"

namespace velkora::demo {
namespace {

// The crop follows the canonical face at half its 512 x 512 size: the eyes on row 97,
// the brows on row 85, the chin on row 161, the face between columns 89 and 167.
// Cheek points below the eyes and beside the nose, where every face shows skin.
constexpr float kCheeks[8][2] = {{100, 112}, {108, 112}, {100, 122}, {108, 122},
                                 {148, 112}, {156, 112}, {148, 122}, {156, 122}};
// A region in columns and rows of the image, inclusive.
struct Region {
    int left, right, top, bottom;
};
// The scalp over the forehead, from about 2 to 6 cm above the brows; hair covers it
// where a head has hair.
constexpr Region kScalp{96, 160, 34, 56};
// Below the chin, over the neck and down the chest.
constexpr Region kBelowChin{40, 216, 170, 255};
// A sum of the three channels' differences from the cheeks (in the engine's units,
// 2/255 a colour code) beyond this is another colour: about 95 colour codes.
constexpr float kContrast = 0.75f;

// Layers of the 256 x 256 decoder level: offsets, the sampling convolution and the
// differences; then the output pair.
constexpr size_t kOffsets = 39, kSample = 40, kDifference = 41, kOutput = 43;

// Channels the sampling convolution writes.
constexpr int kOwn = 3, kCheek = 6, kHinges = 9;
int hinge(int axis, int k) { return kHinges + 4 * axis + k; }  // relu(ramp - bound + ...)
constexpr int kHingeOffsets[4] = {-1, 0, 0, 1};                  // bound - 1, bound, bound', bound' + 1

// `skipColours`: the first channel of the entry block's colours in the last level's
// input; `scale`: the output's factor on the contrast beyond kContrast.
Plan contrastPlan(const Region& region, int skipColours, float scale) {
    // The region's bounds on the doubled 128 x 128 ramps: u = x / 2 + 1, whole.
    const int kBounds[2][2] = {{region.left / 2 + 1, region.right / 2 + 1}, {region.top / 2 + 1, region.bottom / 2 + 1}};
    Plan p;
    // The entry block carries the colours plus one, and a constant the encoder takes
    // down to 4 x 4.
    for (int c = 0; c < 3; ++c) {
        p.pass(1, c, c, 1.0f);
        p.pass(2, c, c);
    }
    p.bias(1, 3, 1.0f);
    p.pass(2, 3, 3);
    for (size_t block = 3; block <= 18; block += 3) {
        p.bias(block + 1, kConst, 1.0f);
        if (block < 18) p.bias(block + 2, kConst, 1.0f);
    }
    bottleneckRamps(p, 20, 22, 23);
    for (size_t block = 24; block <= 36; block += 3) doubleRamps(p, block + 1, block + 2);

    // 256 x 256: the centre tap reads the pixel, the other eight the cheek points. The
    // pixel's column is 2u - 1.5 of the doubled ramp u, to half a pixel, and the
    // bordered input puts crop pixel q at q + 1.
    int other = 0;
    for (int t = 0; t < 9; ++t) {
        if (t == kCentre) continue;
        const int ky = t / 3, kx = t % 3;
        const float* cheek = kCheeks[other++];
        p.bias(kOffsets, 2 * t, cheek[1] + 2.5f - float(ky));
        p.weight(kOffsets, 2 * t, kRampY, kCentre, -2.0f);
        p.bias(kOffsets, 2 * t + 1, cheek[0] + 2.5f - float(kx));
        p.weight(kOffsets, 2 * t + 1, kRampX, kCentre, -2.0f);
        for (int c = 0; c < 3; ++c) p.weight(kSample, kCheek + c, skipColours + c, t, 1.0f / 8);
    }
    for (int c = 0; c < 3; ++c) {
        p.pass(kSample, c, c);
        p.weight(kSample, kOwn + c, skipColours + c, kCentre, 1.0f);
    }
    for (int axis = 0; axis < 2; ++axis)
        for (int k = 0; k < 4; ++k) {
            const int bound = kBounds[axis][k < 2 ? 0 : 1] + kHingeOffsets[k];
            p.weight(kSample, hinge(axis, k), axis == 0 ? kRampX : kRampY, kCentre, 1.0f);
            p.weight(kSample, hinge(axis, k), kConst, kCentre, -float(bound));
        }

    // [a <= u <= b] of the whole ramp: relu(u - a + 1) - relu(u - a) - relu(u - b) + relu(u - b - 1);
    // the region is where both hold: relu(inX + inY - 1), its linear part passed on.
    Accumulator inside[2], both;
    for (int axis = 0; axis < 2; ++axis) {
        const int ramp = axis == 0 ? kRampX : kRampY;
        const float sign[4] = {1, -1, -1, 1};
        for (int k = 0; k < 4; ++k) {
            const int bound = kBounds[axis][k < 2 ? 0 : 1] + kHingeOffsets[k];
            const Terms relu = reluOf(hinge(axis, k), {{ramp, 1.0f}, {kConst, -float(bound)}});
            inside[axis].add(relu, sign[k]);
            both.add(relu, sign[k]);
        }
    }
    both.install(p, kDifference, 0, -1.0f);
    inside[0].install(p, kDifference, 1);
    inside[1].install(p, kDifference, 2);
    for (int c = 0; c < 3; ++c) {
        p.weight(kDifference, 3 + 2 * c, kOwn + c, kCentre, 1.0f);
        p.weight(kDifference, 3 + 2 * c, kCheek + c, kCentre, -1.0f);
        p.weight(kDifference, 4 + 2 * c, kOwn + c, kCentre, -1.0f);
        p.weight(kDifference, 4 + 2 * c, kCheek + c, kCentre, 1.0f);
    }
    p.pass(kDifference, 9, kConst);

    // scale (|d| summed - contrast), far below zero off the region.
    const float k = 1.0f / (1.0f - kSlope);
    for (int c = 0; c < 6; ++c) p.weight(kOutput, 0, 3 + c, kCentre, scale * k);
    const float drop = 100.0f;
    // drop (inside - 1), inside = relu(z) = (lrelu(z) - 0.2 z) / 0.8, z = inX + inY - 1.
    p.weight(kOutput, 0, 0, kCentre, drop * k);
    p.weight(kOutput, 0, 1, kCentre, -drop * kSlope * k);
    p.weight(kOutput, 0, 2, kCentre, -drop * kSlope * k);
    p.weight(kOutput, 0, 9, kCentre, drop * kSlope * k);
    p.bias(kOutput, 0, -scale * kContrast - drop);
    return p;
}

std::string contrastNetwork(SevenLevelShape shape, const Region& region, float scale, const DemoOptions& o) {
    // Wide enough for what the last level samples and compares.
    const int C = std::max(o.fullSize ? kFullSizeSevenLevelChannels : 8, 24);
    NetworkBuilder b;
    // The entry block's skip follows the C upsampled planes in the last level's input.
    const Plan plan = contrastPlan(region, C, scale);
    plan.install(b);
    buildSevenLevel(b, shape, C);
    return b.bytes();
}

}  // namespace

// The segmenter counts a pixel as hair above 250 / 255 of the plane.
std::string hairSegmentationNetwork(const DemoOptions& o) {
    return contrastNetwork(SevenLevelShape::Hair, kScalp, 4.0f, o);
}

// The plane goes through tanh; the pipeline counts clothing from 128 / 255 of (p + 1) / 2.
std::string clothSegmentationNetwork(const DemoOptions& o) {
    return contrastNetwork(SevenLevelShape::Cloth, kBelowChin, 8.0f, o);
}

}  // namespace velkora::demo
