/*
 * Supplies networks, tensors, random values and images to the tests, and computes convolutions in
 * slow plain loops as a yardstick for the engine. A test gives the same input to an engine layer
 * and to referenceConvolution and compares the results. For a deformable layer, a first reference
 * call without offsets produces the offsets that a second call takes.
 */
#pragma once
// Test fixtures: generated inputs and plain references for the layer operations.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/inference/engine_layer.h"
#include "velkora/inference/engine_network_builder.h"
#include "velkora/inference/engine_weights.h"

namespace velkora::testing {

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
    for (float& x : v) x = builderRandomUnit(seed) * scale;
    return v;
}

// Kind 1 is a leaky slope of 0.2, kind 2 an exponential curve scaled by 0.2 (v = -1 gives about
// -0.126), kind 3 tanh cut off beyond 50. Other kinds return v unchanged.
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
            // The divisor is the number of codes, not the highest code, so quantMax itself is not
            // reached: for a range of -1 to 1 in 8 bits, code 128 gives 0 and code 255 gives
            // 0.9922.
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
    // A record with 0 groups counts as one group, which keeps C / groups below from dividing by
    // zero. Groups divide just the offsets here; the weights of an output span the full input
    // depth.
    const int groups = std::max(r.groups, 1);
    const std::vector<float> w = recordWeights(r);
    std::vector<float> out(size_t(r.outChannels) * N);
    auto pixel = [&](int c, float y, float x) -> float {
        if (!offsets) {
            const int iy = int(y), ix = int(x);
            return iy < 0 || ix < 0 || iy >= H || ix >= W ? 0.f : in[(size_t(c) * H + iy) * W + ix];
        }
        auto axis = [](float v, int size, int& i, float& f) {
            // At or past the last sample the cell is moved back by one with fraction 1, so i + 1
            // stays inside: for size 12, v = 11.5 gives i = 10, f = 1 and reads sample 11. This
            // needs a size of at least 2.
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
                    // For a 3 x 3 kernel with stride 1 and padding 1, tap 5 of output (0, 0) lands
                    // on row 0 - 1 + 1 = 0, column 0 - 1 + 2 = 1.
                    float y = float(oy * r.strideY - r.padY + t / kw), x = float(ox * r.strideX - r.padX + t % kw);
                    if (offsets) {
                        const int g = c / (C / groups);
                        // A tap has two offset planes, y and then x, grouped by channel group:
                        // with 9 taps, group 1 and tap 2 use planes 22 and 23.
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
                                                  uint8_t(((x + y) * 7 + nextBuilderRandom(seed) % 16) & 255));
    return image;
}

}  // namespace velkora::testing
