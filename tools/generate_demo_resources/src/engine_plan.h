#pragma once
// Hand-set engine weight files: the few weights and biases a fixed network needs, every
// other one zero, installed into a NetworkBuilder.

#include <cstddef>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "velkora/inference/engine_network_builder.h"

namespace velkora::demo {

// Tap t = ky * 3 + kx of a 3 x 3 kernel reads row y + ky - 1 and column x + kx - 1.
constexpr int kCentre = 4, kAbove = 1, kLeft = 3, kRight = 5, kBelow = 7;
constexpr float kSlope = 0.2f;  // of the engine's leaky ReLU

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

// Channels and their weights of a linear combination.
using Terms = std::vector<std::pair<int, float>>;

// Adds to a weight already planned.
class Accumulator {
public:
    void add(int channel, float w) { weights_[channel] += double(w); }
    void add(const Terms& terms, double scale) {
        for (const auto& [channel, w] : terms) weights_[channel] += double(w) * scale;
    }
    void add(const Accumulator& other, double scale) {
        for (const auto& [channel, w] : other.weights_) weights_[channel] += w * scale;
    }
    void install(Plan& p, size_t layer, int out, float bias = 0) const {
        for (const auto& [channel, w] : weights_)
            if (w != 0) p.weight(layer, out, channel, kCentre, float(w));
        if (bias != 0) p.bias(layer, out, bias);
    }

private:
    std::map<int, double> weights_;
};

// Coordinate ramps of an encoder-decoder: a constant channel, then ramps 1 .. n across
// and down at an n x n level. At 4 x 4 the zero padding of a same-size convolution tells
// the places apart; each doubling level then has r(x) = u(x) + u(x - 1) of the doubled
// ramp u(x) = floor(x / 2) + 1, the padding reading 0 left of column 0.
constexpr int kConst = 0, kRampX = 1, kRampY = 2;

// `corners` is the 4 x 4 level's last same-size convolution, reading the constant;
// `pass` and `ramps` the bottleneck's deformable and last convolution.
inline void bottleneckRamps(Plan& p, size_t corners, size_t pass, size_t ramps) {
    // [x >= 1], [x <= 2], [y >= 1], [y <= 2].
    p.pass(corners, kConst, kConst);
    p.weight(corners, 1, kConst, kLeft, 1.0f);
    p.weight(corners, 2, kConst, kRight, 1.0f);
    p.weight(corners, 3, kConst, kAbove, 1.0f);
    p.weight(corners, 4, kConst, kBelow, 1.0f);
    for (int c = 0; c < 5; ++c) p.pass(pass, c, c);
    // 2 + [x >= 1] + [x >= 2] - [x <= 2], [x >= 2] being [x >= 1] one column to the left.
    p.pass(ramps, kConst, kConst);
    for (int axis = 0; axis < 2; ++axis) {
        const int out = axis == 0 ? kRampX : kRampY, from = axis == 0 ? 1 : 3;
        p.weight(ramps, out, kConst, kCentre, 2.0f);
        p.weight(ramps, out, from, kCentre, 1.0f);
        p.weight(ramps, out, from, axis == 0 ? kLeft : kAbove, 1.0f);
        p.weight(ramps, out, from + 1, kCentre, -1.0f);
    }
}

// One decoder level: its deformable convolution passes the doubled ramps on, its last
// convolution makes them exact.
inline void doubleRamps(Plan& p, size_t pass, size_t ramps) {
    for (int c = 0; c < 3; ++c) p.pass(pass, c, c);
    p.pass(ramps, kConst, kConst);
    p.weight(ramps, kRampX, kRampX, kCentre, 1.0f);
    p.weight(ramps, kRampX, kRampX, kLeft, 1.0f);
    p.weight(ramps, kRampY, kRampY, kCentre, 1.0f);
    p.weight(ramps, kRampY, kRampY, kAbove, 1.0f);
}

// relu(z) of a leaky output lrelu(z) when z itself is the combination `z`.
inline Terms reluOf(int leaky, const Terms& z) {
    const float k = 1.0f / (1.0f - kSlope);
    Terms t{{leaky, k}};
    for (const auto& [channel, w] : z) t.emplace_back(channel, -kSlope * k * w);
    return t;
}

}  // namespace velkora::demo
