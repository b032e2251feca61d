#pragma once
// Epilogue of the convolutions: per-output-channel scale and bias, then a leaky
// ReLU, an ELU or a tanh, applied to each block as the product finishes it.

#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/fastops/gemm.h"

namespace velkora {

class ResultProcessorReluBias : public ResultProcessorBase {
public:
    explicit ResultProcessorReluBias(const ConvKernelOutputParams& params) : params_(params) {}

    // v = scale * x + bias, then by activationKind: <= 1 leaky ReLU (slope default 1),
    // 2 ELU (a * (exp(v) - 1) below 0), 3 tanh (exactly -1 / 1 beyond -50 / 50),
    // >= 4 the block is left as the product wrote it. Both layouts compute the same;
    // a blocked panel reads only its real channels (rows), never its filler ones.
    void process(float* block, size_t ldc, size_t firstRow, size_t rows, size_t firstColumn,
                 size_t columns, int32_t blocked) const override;

private:
    ConvKernelOutputParams params_;
};

}  // namespace velkora
