#pragma once
// Test fixtures: generated weight files of consistent geometry, an in-memory
// resource store, and plain references for the layer operations.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/inference/engine_layer.h"
#include "velkora/inference/engine_weights.h"
#include "velkora/resources/resource_manager.h"

namespace velkora::testing {

struct Shape {
    int c, w, h;
};

inline uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Uniform in [-1, 1).
inline float randomUnit(uint32_t& state) { return float(nextRandom(state)) / float(1u << 23) - 1.f; }

// Appends records whose geometry chains like the graphs expect.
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

    Shape conv(Shape in, int outC, int k, int stride, bool valid, int groups = 0, uint32_t extra = 0,
               float scale = 1.f) {
        EngineWeightRecord r;
        r.kernelHeight = r.kernelWidth = k;
        r.strideX = r.strideY = stride;
        r.padX = r.padY = valid ? 0 : k / 2;
        r.groups = groups;
        r.extraChannels = extra;
        r.inWidth = in.w, r.inHeight = in.h, r.inChannels = in.c;
        r.outChannels = outC;
        r.outWidth = valid ? (in.w - k + 1) / stride : (in.w - 1) / stride + 1;
        r.outHeight = valid ? (in.h - k + 1) / stride : (in.h - 1) / stride + 1;
        fill(r, k * k * in.c, scale / std::sqrt(float(k * k * in.c)));
        return {outC, r.outWidth, r.outHeight};
    }

    // Offset convolution, deformable convolution and a same-size convolution; a
    // bordered input is read in valid mode.
    Shape block(Shape in, int outC, int stride = 1, bool bordered = false, int groups = 1) {
        const Shape off = conv(in, 2 * groups * 9, 3, stride, bordered, 0, 0, 0.2f);
        const Shape mid = conv(in, outC, 3, stride, bordered, groups);
        (void)off;
        return conv(mid, outC, 3, 1, false);
    }

    // The pair ending a graph: offsets, then a deformable convolution.
    Shape outputPair(Shape in, int outC, uint32_t extra = 0) {
        conv(in, 18, 3, 1, false, 0, 0, 0.2f);
        return conv(in, outC, 3, 1, false, 1, extra);
    }

    void innerProduct(int n, int outC) {
        EngineWeightRecord r;
        r.kernelHeight = -1;
        r.kernelWidth = 1;
        r.inWidth = 1, r.inHeight = 1, r.inChannels = n;
        r.outChannels = outC;
        r.outWidth = r.outHeight = 1;
        fill(r, n, 1.f / std::sqrt(float(n)));
    }

    std::string bytes() const {
        std::ostringstream out;
        writeEngineWeights(out, records);
        return out.str();
    }

    std::vector<EngineWeightRecord> records;

private:
    void fill(EngineWeightRecord& r, int rowLength, float scale) {
        const size_t layer = records.size();
        std::vector<float> w(size_t(r.outChannels) * size_t(rowLength));
        for (int row = 0; row < r.outChannels; ++row)
            for (int k = 0; k < rowLength; ++k) {
                float v = zeroWeights ? 0.f : randomUnit(state_) * scale;
                if (weight) weight(layer, row, k, v);
                w[size_t(row) * rowLength + k] = v;
            }
        r.setFloatWeights(w);
        r.biases.resize(size_t(r.outChannels));
        for (int c = 0; c < r.outChannels; ++c)
            r.biases[c] = bias ? bias(layer, c) : 0.1f * randomUnit(state_);
        records.push_back(std::move(r));
    }

    uint32_t state_;
};

// Registers itself as the process-wide store while it lives.
class MemoryStore : public ResourceManager {
public:
    MemoryStore() : ResourceManager(nullptr) { ResourceManager::setInstance(this); }
    ~MemoryStore() override { ResourceManager::setInstance(nullptr); }

    void put(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }

    std::unique_ptr<Resource> getResource(const std::string& name) const override {
        auto it = files_.find(name);
        auto r = std::make_unique<ResourceInMemory>(it == files_.end() ? std::string() : it->second,
                                                    it != files_.end());
        r->name = name;
        return r;
    }
    bool saveResource(const std::string&, const std::string&) const override { return false; }
    std::string resourcePath(const std::string& name) const override { return name; }
    std::string root() const override { return std::string(); }
    void setRoot(const std::string&) override {}

private:
    std::map<std::string, std::string> files_;
};

inline EngineNetwork readNetwork(const std::string& bytes) {
    std::istringstream in(bytes);
    EngineNetwork net;
    readEngineWeights(in, net);
    return net;
}

inline EngineTensor tensorOf(const std::vector<float>& values) {
    EngineTensor t;
    t.append(values.data(), values.size());
    return t;
}

inline std::vector<float> randomValues(size_t n, uint32_t seed, float scale = 1.f) {
    std::vector<float> v(n);
    for (float& x : v) x = randomUnit(seed) * scale;
    return v;
}

inline float referenceActivation(int kind, float v) {
    if (kind == 1) return v > 0 ? v : 0.2f * v;
    if (kind == 2) return v > 0 ? v : 0.2f * (std::exp(v) - 1.f);
    if (kind == 3) return v < -50 ? -1.f : v > 50 ? 1.f : std::tanh(v);
    return v;
}

// Weights of a record as floats, rows of K values.
inline std::vector<float> recordWeights(const EngineWeightRecord& r) {
    const size_t n = r.weightFormat == kWeightsFloat32 ? r.weights.size() / 4
                     : r.weightFormat == kWeightsUint8  ? r.weights.size()
                                                        : r.weights.size() / 2;
    std::vector<float> w(n);
    for (size_t i = 0; i < n; ++i) {
        if (r.weightFormat == kWeightsFloat32) {
            std::memcpy(&w[i], r.weights.data() + 4 * i, 4);
        } else {
            const float code = r.weightFormat == kWeightsUint8
                                   ? float(r.weights[i])
                                   : float(uint16_t(r.weights[2 * i] | (r.weights[2 * i + 1] << 8)));
            const float bits = r.weightFormat == kWeightsUint8 ? 256.f : 65536.f;
            w[i] = code * (r.quantMax - r.quantMin) / bits + r.quantMin;
        }
    }
    return w;
}

// Plain convolution (or, with offsets, deformable convolution) of a planar input
// straight from the stored rows.
inline std::vector<float> referenceConvolution(const EngineWeightRecord& r, const std::vector<float>& in,
                                               int activation, const std::vector<float>* offsets = nullptr) {
    const int W = r.inWidth, H = r.inHeight, C = r.inChannels, kh = int(r.kernelHeight), kw = int(r.kernelWidth);
    const int outW = r.outWidth, outH = r.outHeight, N = outW * outH, taps = kh * kw;
    const int groups = std::max(r.groups, 1);
    const std::vector<float> w = recordWeights(r);
    std::vector<float> out(size_t(r.outChannels) * N);
    auto pixel = [&](int c, float y, float x) -> float {
        if (!offsets) {
            const int iy = int(y), ix = int(x);
            return iy < 0 || ix < 0 || iy >= H || ix >= W ? 0.f : in[(size_t(c) * H + iy) * W + ix];
        }
        auto axis = [](float v, int size, int& i, float& f) {
            if (v < 0) i = 0, f = 0;
            else if (v >= size - 1) i = size - 2, f = 1;
            else i = int(std::floor(v)), f = v - float(i);
        };
        int iy, ix;
        float fy, fx;
        axis(y, H, iy, fy);
        axis(x, W, ix, fx);
        auto I = [&](int yy, int xx) { return in[(size_t(c) * H + yy) * W + xx]; };
        return (1 - fy) * (1 - fx) * I(iy, ix) + (1 - fy) * fx * I(iy, ix + 1) + fy * (1 - fx) * I(iy + 1, ix) +
               fy * fx * I(iy + 1, ix + 1);
    };
    for (int o = 0; o < r.outChannels; ++o)
        for (int p = 0; p < N; ++p) {
            const int oy = p / outW, ox = p % outW;
            double sum = 0;
            for (int c = 0; c < C; ++c)
                for (int t = 0; t < taps; ++t) {
                    float y = float(oy * r.strideY - r.padY + t / kw), x = float(ox * r.strideX - r.padX + t % kw);
                    if (offsets) {
                        const int g = c / (C / groups);
                        y += (*offsets)[((size_t(g) * taps + t) * 2) * N + p];
                        x += (*offsets)[((size_t(g) * taps + t) * 2 + 1) * N + p];
                    }
                    sum += double(w[size_t(o) * C * taps + size_t(c) * taps + t]) * pixel(c, y, x);
                }
            out[size_t(o) * N + p] = referenceActivation(activation, float(sum) + r.biases[o]);
        }
    return out;
}

// A deterministic 8-bit BGR image.
inline cv::Mat testImage(int width, int height, uint32_t seed) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t((x * 3 + seed) & 255), uint8_t((y * 5 + seed) & 255),
                                                  uint8_t(((x + y) * 7 + nextRandom(seed) % 16) & 255));
    return image;
}

}  // namespace velkora::testing
