#pragma once
// The fast-ops kernels the engine's layer operations call directly, so that they
// compute the same whether or not the kernels are registered with the network layers.

#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/fastops/fast_convolution.h"
#include "velkora/fastops/inner_product.h"
#include "velkora/fastops/layout.h"

namespace velkora::kernels {
using velkora::ConvKernelBlocking;
using velkora::ConvKernelOutputParams;
using velkora::convOutputSize;
using velkora::copyFloats;
using velkora::fastConvolution;
using velkora::fastDeformableConvolution;
using velkora::fastInnerProductU8;
using velkora::offsetsToPixelBlocks;
using velkora::packWeightRows8;
using velkora::padWithBorder;
using velkora::transposeToBlocked;
using velkora::upsample2x;
using velkora::upsample2xWithBorder;
}  // namespace velkora::kernels
