#pragma once
// Engine weight files of consistent geometry, built record by record in the order
// a graph reads them. Weights and biases come from a seeded generator, so the same
// calls give the same bytes on every run and platform.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velkora/inference/engine_weights.h"

namespace velkora {

// Channels, width and height of the planes a layer reads or writes.
struct EngineShape {
    int c, w, h;
};

// The builder's generator: a 32-bit linear congruential step, then its top 24 bits.
uint32_t nextBuilderRandom(uint32_t& state);
// Uniform in [-1, 1).
float builderRandomUnit(uint32_t& state);

class NetworkBuilder {
public:
    explicit NetworkBuilder(uint32_t seed = 1) : state_(seed) {}

    // Zero weights everywhere (biases still from `bias`).
    bool zeroWeights = false;
    // Bias of channel `c` of layer `layer`; default small random values.
    std::function<float(size_t layer, int c)> bias;
    // Overrides the weight (row, column) of a layer when set and returns true.
    std::function<bool(size_t layer, int row, int column, float& value)> weight;

    size_t size() const { return records.size(); }

    // A k x k convolution; `valid` reads no padding (a bordered input), else the
    // output keeps the input's size divided by the stride.
    EngineShape conv(EngineShape in, int outC, int k, int stride, bool valid, int groups = 0, uint32_t extra = 0,
                     float scale = 1.f);
    // Offset convolution, deformable convolution and a same-size convolution; a
    // bordered input is read in valid mode.
    EngineShape block(EngineShape in, int outC, int stride = 1, bool bordered = false, int groups = 1);
    // The pair ending a graph: offsets, then a deformable convolution.
    EngineShape outputPair(EngineShape in, int outC, uint32_t extra = 0);
    void innerProduct(int n, int outC);

    // The weight file of the records so far.
    std::string bytes() const;

    std::vector<EngineWeightRecord> records;

private:
    void fill(EngineWeightRecord& r, int rowLength, float scale);

    uint32_t state_;
};

// Zero weights: every layer gives its activated biases, so a graph's outputs are
// constants. The layers listed get those biases (repeated over the channels), all
// others 0, which also makes every deformable offset 0.
NetworkBuilder constantEngineNetwork(std::map<size_t, std::vector<float>> biases);

}  // namespace velkora
