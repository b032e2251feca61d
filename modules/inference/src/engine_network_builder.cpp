/*
 * Builds synthetic engine networks record by record, with weights and biases drawn from a
 * repeatable generator or set through hooks. A convolution returns its output shape for the next
 * call to take, and fill completes each record and appends it, so the order of calls is the layer
 * order. The records are then serialised in the form readEngineWeights takes.
 */
#include "velkora/inference/engine_network_builder.h"

#include <cmath>
#include <sstream>

namespace velkora {

uint32_t nextBuilderRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// The 24 bits over 2^23 span 0 to just below 2, so the result lies in [-1, 1).
float builderRandomUnit(uint32_t& state) { return float(nextBuilderRandom(state)) / float(1u << 23) - 1.f; }

EngineShape NetworkBuilder::conv(EngineShape in, int outC, int k, int stride, bool valid, int groups, uint32_t extra,
                                 float scale) {
    EngineWeightRecord r;
    r.kernelHeight = r.kernelWidth = k;
    r.strideX = r.strideY = stride;
    r.padX = r.padY = valid ? 0 : k / 2;
    r.groups = groups;
    r.extraChannels = extra;
    r.inWidth = in.w, r.inHeight = in.h, r.inChannels = in.c;
    r.outChannels = outC;
    // Without valid this is the input size over the stride, rounded up: width 5 at stride 2 gives
    // 4 / 2 + 1 = 3.
    r.outWidth = valid ? (in.w - k + 1) / stride : (in.w - 1) / stride + 1;
    r.outHeight = valid ? (in.h - k + 1) / stride : (in.h - 1) / stride + 1;
    fill(r, k * k * in.c, scale / std::sqrt(float(k * k * in.c)));
    return {outC, r.outWidth, r.outHeight};
}

EngineShape NetworkBuilder::block(EngineShape in, int outC, int stride, bool bordered, int groups) {
    // Two values for each of the 9 taps in each group, so 2 groups make 36 channels. The shape is
    // dropped because the next convolution reads the same input.
    conv(in, 2 * groups * 9, 3, stride, bordered, 0, 0, 0.2f);
    const EngineShape mid = conv(in, outC, 3, stride, bordered, groups);
    return conv(mid, outC, 3, 1, false);
}

EngineShape NetworkBuilder::outputPair(EngineShape in, int outC, uint32_t extra) {
    conv(in, 18, 3, 1, false, 0, 0, 0.2f);
    return conv(in, outC, 3, 1, false, 1, extra);
}

void NetworkBuilder::innerProduct(int n, int outC) {
    EngineWeightRecord r;
    r.kernelHeight = -1;
    r.kernelWidth = 1;
    r.inWidth = 1, r.inHeight = 1, r.inChannels = n;
    r.outChannels = outC;
    r.outWidth = r.outHeight = 1;
    fill(r, n, 1.f / std::sqrt(float(n)));
}

std::string NetworkBuilder::bytes() const {
    std::ostringstream out;
    writeEngineWeights(out, records);
    return out.str();
}

void NetworkBuilder::fill(EngineWeightRecord& r, int rowLength, float scale) {
    const size_t layer = records.size();
    std::vector<float> w(size_t(r.outChannels) * size_t(rowLength));
    for (int row = 0; row < r.outChannels; ++row)
        for (int k = 0; k < rowLength; ++k) {
            float v = zeroWeights ? 0.f : builderRandomUnit(state_) * scale;
            // The hook runs after the draw, so it leaves the random sequence unchanged;
            // zeroWeights and a bias hook skip their draws.
            if (weight) weight(layer, row, k, v);
            w[size_t(row) * rowLength + k] = v;
        }
    r.setFloatWeights(w);
    r.biases.resize(size_t(r.outChannels));
    for (int c = 0; c < r.outChannels; ++c) r.biases[c] = bias ? bias(layer, c) : 0.1f * builderRandomUnit(state_);
    records.push_back(std::move(r));
}

NetworkBuilder constantEngineNetwork(std::map<size_t, std::vector<float>> biases) {
    NetworkBuilder b;
    b.zeroWeights = true;
    b.bias = [biases = std::move(biases)](size_t layer, int c) {
        auto it = biases.find(layer);
        // A short list repeats: {1, 2} over 5 channels gives 1, 2, 1, 2, 1. Its size is the
        // divisor, so a list must not be empty.
        return it == biases.end() ? 0.f : it->second[size_t(c) % it->second.size()];
    };
    return b;
}

}  // namespace velkora
