// The hair and cloth segmentations of the demo store: fixed seven-level networks on a
// 256 x 256 image that shows the face where the canonical face lies at half its 512 x 512
// size (the hair segmenter's crop, the head network's bald texture). Both mark the
// pixels of one region by their colour against the cheeks':
// - hair over the scalp above the forehead: a colour far from the cheeks', or a textured
//   one a little apart from them, as hair of the skin's own tone shows; never one much
//   lighter than the skin, which is the backdrop showing beside a head. A bald head, or
//   flat skin-coloured paint over the hair, shows none there, and the hair colour is
//   then unknown;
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
// where a head has hair. Higher up, a head of hair painted over shows its last strands
// against the backdrop.
constexpr Region kScalp{96, 160, 36, 56};
// Below the chin, over the neck and down the chest.
constexpr Region kBelowChin{40, 216, 170, 255};
// A sum of the three channels' differences from the cheeks (in the engine's units,
// 2/255 a colour code) beyond this is another colour: about 95 colour codes.
constexpr float kContrast = 0.75f;

// The hair's thresholds, in colour codes (the engine's unit is 2/255 of one). Textured
// hair needs less contrast; the texture is the summed change of the three channels to
// the next pixel across and down, averaged over 3 x 3. Hair of a face's own tone differs
// from the cheeks by little more than shading does, so without texture it takes the
// strong contrast; flat paint of the skin's colour never passes either way. A pixel far
// lighter than the cheeks is the backdrop beside the head: fair hair over fair skin
// stays within this.
constexpr float kTexturedContrast = 45, kHairTexture = 50, kLighterThanSkin = 150;
constexpr float kEngineUnit = 2.0f / 255;
// The soft steps are this many codes wide: the weak contrast's is centred on its
// threshold; the texture and the lightness pass in full up to theirs, and any step
// short of full closes both of the plane's steps.
constexpr float kStepCodes = 8;

// Layers of the 256 x 256 decoder level: offsets, the sampling convolution and the
// differences; then the output pair.
constexpr size_t kOffsets = 39, kSample = 40, kDifference = 41, kOutput = 43;

// Channels the sampling convolution writes: the constant and the ramps passed on, then
// the cloth's own colour and the cheeks' (the hair's six differences from them), then
// the region's hinges; the hair's texture and lightness steps follow.
constexpr int kOwn = 3, kCheek = 6, kHalves = 3, kHinges = 9, kTextureStep = 17, kLightStep = 19;
int hinge(int axis, int k) { return kHinges + 4 * axis + k; }  // relu(ramp - bound + ...)
constexpr int kHingeOffsets[4] = {-1, 0, 0, 1};                  // bound - 1, bound, bound', bound' + 1
// The entry block's texture channel, after the colours plus one and the constant.
constexpr int kTexture = 4;

// relu(z) - relu(z - 1), z clamped to [0, 1], from the leaky pair lrelu(z), lrelu(z - 1)
// the layer before wrote into `first` and `first + 1`, beside its constant.
Terms clampOf(int first) {
    const float k = 1.0f / (1.0f - kSlope);
    return {{first, k}, {first + 1, -k}, {kConst, -kSlope * k}};
}

// Writes lrelu(z) and lrelu(z - 1) into `out` and `out + 1` of `layer`, z = `terms` +
// `bias`, read through the centre tap.
void leakyPair(Plan& p, size_t layer, int out, const Terms& terms, float bias) {
    for (const auto& [channel, w] : terms) {
        p.weight(layer, out, channel, kCentre, w);
        p.weight(layer, out + 1, channel, kCentre, w);
    }
    p.bias(layer, out, bias);
    p.bias(layer, out + 1, bias - 1);
}

// What both networks share: the entry block carries the colours plus one, and a
// constant the encoder takes down to 4 x 4; the decoder makes the ramps; at 256 x 256
// the centre tap reads the pixel and the other eight the cheek points, and the sampling
// convolution passes the constant and ramps on and writes the region's hinges. Returns
// the region's indicators [left <= x <= right] and [top <= y <= bottom] as terms of the
// sampling convolution's outputs.
void sharedPlan(Plan& p, const Region& region, Accumulator inside[2]) {
    // The region's bounds on the doubled 128 x 128 ramps: u = x / 2 + 1, whole.
    const int kBounds[2][2] = {{region.left / 2 + 1, region.right / 2 + 1}, {region.top / 2 + 1, region.bottom / 2 + 1}};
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

    // The pixel's column is 2u - 1.5 of the doubled ramp u, to half a pixel, and the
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
    }
    for (int c = 0; c < 3; ++c) p.pass(kSample, c, c);
    for (int axis = 0; axis < 2; ++axis)
        for (int k = 0; k < 4; ++k) {
            const int bound = kBounds[axis][k < 2 ? 0 : 1] + kHingeOffsets[k];
            p.weight(kSample, hinge(axis, k), axis == 0 ? kRampX : kRampY, kCentre, 1.0f);
            p.weight(kSample, hinge(axis, k), kConst, kCentre, -float(bound));
        }

    // [a <= u <= b] of the whole ramp: relu(u - a + 1) - relu(u - a) - relu(u - b) + relu(u - b - 1).
    for (int axis = 0; axis < 2; ++axis) {
        const int ramp = axis == 0 ? kRampX : kRampY;
        const float sign[4] = {1, -1, -1, 1};
        for (int k = 0; k < 4; ++k) {
            const int bound = kBounds[axis][k < 2 ? 0 : 1] + kHingeOffsets[k];
            inside[axis].add(reluOf(hinge(axis, k), {{ramp, 1.0f}, {kConst, -float(bound)}}), sign[k]);
        }
    }
}

// `skipColours`: the first channel of the entry block's colours in the last level's
// input; `scale`: the output's factor on the contrast beyond kContrast.
Plan clothPlan(int skipColours, float scale) {
    Plan p;
    Accumulator inside[2];
    sharedPlan(p, kBelowChin, inside);
    for (int t = 0; t < 9; ++t)
        if (t != kCentre)
            for (int c = 0; c < 3; ++c) p.weight(kSample, kCheek + c, skipColours + c, t, 1.0f / 8);
    for (int c = 0; c < 3; ++c) p.weight(kSample, kOwn + c, skipColours + c, kCentre, 1.0f);

    // The region is where both hold: relu(inX + inY - 1), its linear part passed on.
    Accumulator both = inside[0];
    both.add(inside[1], 1);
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

// The hair plane is the sum of two soft steps, each 0 off the scalp and on pixels much
// lighter than the cheeks: the strong contrast (scale 4 beyond kContrast, in full from
// about 127 codes on) and the textured pixels' weaker one.
Plan hairPlan(int skipColours) {
    Plan p;
    Accumulator inside[2];
    sharedPlan(p, kScalp, inside);

    // The entry block's texture: layer 1 writes the leaky halves of the summed channels'
    // change to the next pixel across and down, layer 2 their 3 x 3 average.
    const float k = 1.0f / (1.0f - kSlope);
    const int next[2] = {kRight, kBelow};
    for (int axis = 0; axis < 2; ++axis)
        for (int c = 0; c < 3; ++c) {
            p.weight(1, kTexture + 2 * axis, c, next[axis], 1.0f);
            p.weight(1, kTexture + 2 * axis, c, kCentre, -1.0f);
            p.weight(1, kTexture + 2 * axis + 1, c, next[axis], -1.0f);
            p.weight(1, kTexture + 2 * axis + 1, c, kCentre, 1.0f);
        }
    const float blur[3] = {0.25f, 0.5f, 0.25f};
    for (int half = 0; half < 4; ++half)
        for (int t = 0; t < 9; ++t) p.weight(2, kTexture, kTexture + half, t, k * blur[t / 3] * blur[t % 3]);

    // The sampling convolution: the leaky halves of each channel's difference from the
    // cheeks' mean, and the steps of the texture and of the pixel's summed channels less
    // the cheeks'.
    const float step = 1.0f / (kStepCodes * kEngineUnit);
    for (int c = 0; c < 3; ++c) {
        for (int t = 0; t < 9; ++t) {
            const float w = t == kCentre ? 1.0f : -1.0f / 8;
            p.weight(kSample, kHalves + 2 * c, skipColours + c, t, w);
            p.weight(kSample, kHalves + 2 * c + 1, skipColours + c, t, -w);
            p.weight(kSample, kLightStep, skipColours + c, t, -step * w);
            p.weight(kSample, kLightStep + 1, skipColours + c, t, -step * w);
        }
    }
    p.bias(kSample, kLightStep, step * kLighterThanSkin * kEngineUnit + 1);
    p.bias(kSample, kLightStep + 1, step * kLighterThanSkin * kEngineUnit);
    leakyPair(p, kSample, kTextureStep, {{skipColours + kTexture, step}}, 1 - step * kHairTexture * kEngineUnit);

    // Each step's argument loses `off` for every condition that fails: off the region
    // on either axis, much lighter than the cheeks, or (the weak one) without texture.
    // `off` outweighs the largest contrast term.
    const float off = 200.0f;
    Accumulator common;
    common.add(inside[0], off);
    common.add(inside[1], off);
    common.add(clampOf(kLightStep), off);
    common.add(kConst, -3 * off);
    Accumulator strong = common, weak = common;
    for (int h = 0; h < 6; ++h) {
        strong.add(kHalves + h, 4.0f * k);
        weak.add(kHalves + h, step * k);
    }
    strong.add(kConst, -4.0f * kContrast);
    weak.add(clampOf(kTextureStep), off);
    weak.add(kConst, -off + 0.5f - step * kTexturedContrast * kEngineUnit);
    p.pass(kDifference, kConst, kConst);
    strong.install(p, kDifference, 1);
    strong.install(p, kDifference, 2, -1.0f);
    weak.install(p, kDifference, 3);
    weak.install(p, kDifference, 4, -1.0f);
    Accumulator plane;
    plane.add(clampOf(1), 1);
    plane.add(clampOf(3), 1);
    plane.install(p, kOutput, 0);
    return p;
}

std::string contrastNetwork(SevenLevelShape shape, const DemoOptions& o) {
    // Wide enough for what the last level samples and compares.
    const int C = std::max(o.fullSize ? kFullSizeSevenLevelChannels : 8, 24);
    NetworkBuilder b;
    // The entry block's skip follows the C upsampled planes in the last level's input.
    const Plan plan = shape == SevenLevelShape::Hair ? hairPlan(C) : clothPlan(C, 8.0f);
    plan.install(b);
    buildSevenLevel(b, shape, C);
    return b.bytes();
}

}  // namespace

// The segmenter counts a pixel as hair above 250 / 255 of the plane.
std::string hairSegmentationNetwork(const DemoOptions& o) { return contrastNetwork(SevenLevelShape::Hair, o); }

// The plane goes through tanh; the pipeline counts clothing from 128 / 255 of (p + 1) / 2.
std::string clothSegmentationNetwork(const DemoOptions& o) { return contrastNetwork(SevenLevelShape::Cloth, o); }

}  // namespace velkora::demo
