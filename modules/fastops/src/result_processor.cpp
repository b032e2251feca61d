#include "velkora/fastops/result_processor.h"

#include <cmath>

namespace velkora {
namespace {

struct Channel {
    float scale, bias, slope;
};

// Applies one channel's epilogue to n values spaced `step` apart.
template <int Kind>
void apply(float* x, size_t n, size_t step, Channel c) {
    for (size_t j = 0; j < n; ++j) {
        const float v = c.scale * x[j * step] + c.bias;
        float y;
        if (Kind <= 1) {
            y = v > 0.f ? v : c.slope * v;
        } else if (Kind == 2) {
            y = v > 0.f ? v : c.slope * (std::exp(v) - 1.f);
        } else {
            y = v < -50.f ? -1.f : v > 50.f ? 1.f : std::tanh(v);
        }
        x[j * step] = y;
    }
}

void applyKind(int32_t kind, float* x, size_t n, size_t step, Channel c) {
    if (kind <= 1) apply<1>(x, n, step, c);
    else if (kind == 2) apply<2>(x, n, step, c);
    else apply<3>(x, n, step, c);
}

}  // namespace

void ResultProcessorReluBias::process(float* block, size_t ldc, size_t firstRow, size_t rows,
                                      size_t firstColumn, size_t columns, int32_t blocked) const {
    const int32_t kind = params_.activationKind;
    if (kind >= 4) return;
    const size_t channels = blocked ? (rows < 8 ? rows : 8) : rows;
    for (size_t i = 0; i < channels; ++i) {
        const size_t ch = firstRow + i;
        const Channel c{params_.scale ? params_.scale[ch] : 1.f, params_.bias ? params_.bias[ch] : 0.f,
                        params_.reluSlopes ? params_.reluSlopes[ch] : 1.f};
        if (blocked) applyKind(kind, block + i, columns, 8, c);
        else applyKind(kind, block + i * ldc, columns, 1, c);
    }
}

}  // namespace velkora
