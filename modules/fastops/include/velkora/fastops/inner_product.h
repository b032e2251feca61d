#pragma once
// Matrix of unsigned 8-bit codes times a float vector, for quantised fully
// connected layers; the caller turns the raw sums into weights' units.

#include <cstddef>
#include <cstdint>

namespace velkora {

// y[i] = sum over j < len of weights[i * len + j] * x[j] for i < rows; nothing past
// y[rows - 1] is written. Spread over the pool from 1,000,000 multiply-adds on,
// unless called from a pool job. Has the FastInnerProductKernel signature.
void fastInnerProductU8(float* y, const uint8_t* weights, const float* x, size_t rows, size_t len);

}  // namespace velkora
