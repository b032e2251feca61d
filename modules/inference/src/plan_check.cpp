/*
 * Replays a network's layers as shape arithmetic: a step takes the planes the step before it
 * returned, compares them with the sizes stored in the layer, and hands back the layer's output
 * planes. Plain convolutions, offset pairs and blocks all go through one shared routine that takes
 * output sizes from the kernels' own formula. Inner products chain on a flat value count instead.
 * No weights or tensors are touched, and the first mismatch fails a check that names the network.
 */
#include "plan_check.h"

#include <sstream>

#include "engine_kernels.h"
#include "velkora/core/check.h"

namespace velkora::graph {
namespace {

std::string text(Planes p) {
    std::ostringstream s;
    s << p.c << " x " << p.w << " x " << p.h;
    return s.str();
}

}  // namespace

void PlanCheck::require(bool ok, size_t i, const std::string& what) const {
    VK_CHECK(ok) << "network " << name_ << ", layer " << i << ": " << what;
}

// The bound is tested before the index is used, so a plan that runs past the last layer is
// reported as missing.
const EngineLayer& PlanCheck::layer(size_t i) const {
    require(i < net_.size(), i, "missing");
    return net_[i];
}

Planes PlanCheck::convolution(size_t i, Planes in, bool deformable) const {
    const EngineLayer& l = layer(i);
    require(!l.isInnerProduct(), i, "an inner product where the graph convolves");
    const Planes reads{l.inChannels, l.inWidth, l.inHeight};
    require(reads.c == in.c && reads.w == in.w && reads.h == in.h, i,
            "reads " + text(reads) + ", the graph gives " + text(in));
    // A 1 x 1 deformable kernel without padding does not count as valid, the same rule as in
    // fastDeformableConvolution: width 5 at stride 2 gives 3, where the valid formula would give
    // 2.
    const bool valid = l.padX == 0 && l.padY == 0 && (!deformable || l.kernelWidth * l.kernelHeight > 1);
    const int64_t w = int64_t(kernels::convOutputSize(size_t(l.inWidth), size_t(l.kernelWidth), size_t(l.strideX), valid));
    const int64_t h = int64_t(kernels::convOutputSize(size_t(l.inHeight), size_t(l.kernelHeight), size_t(l.strideY), valid));
    const Planes out{l.outChannels, l.outWidth, l.outHeight};
    require(w == out.w && h == out.h, i, "writes " + text(out) + ", its input gives " + std::to_string(w) + " x " +
                                             std::to_string(h));
    require(out.c >= 1 && out.w >= 1 && out.h >= 1, i, "writes nothing");
    return out;
}

Planes PlanCheck::conv(size_t i, Planes in) const { return convolution(i, in, false); }

Planes PlanCheck::deformable(size_t i, Planes in) const { return convolution(i, in, true); }

// Both layers read the same `in`; the offsets only steer the sampling and never become the input
// of layer i + 1.
Planes PlanCheck::pair(size_t i, Planes in) const {
    const Planes offsets = conv(i, in);
    const Planes out = deformable(i + 1, in);
    const EngineLayer& L0 = layer(i);
    const EngineLayer& L1 = layer(i + 1);
    // A stored group count of 0 counts as one group. Each group needs a dy and a dx plane per
    // kernel tap, so a 3 x 3 kernel with one group needs at least 18 offset channels.
    const int64_t groups = L1.groups > 1 ? L1.groups : 1;
    require(offsets.w == out.w && offsets.h == out.h, i, "offsets of another size than the deformable output");
    require(offsets.c >= 2 * groups * L1.kernelWidth * L1.kernelHeight, i, "too few offset channels");
    require(L0.kernelWidth == L1.kernelWidth && L0.kernelHeight == L1.kernelHeight, i,
            "offsets for another kernel than the deformable convolution's");
    return out;
}

Planes PlanCheck::block(size_t i, Planes in) const { return conv(i + 2, pair(i, in)); }

// Returns the layer's value count, so calls can be nested to chain inner products.
int64_t PlanCheck::dense(size_t i, int64_t n) const {
    const EngineLayer& l = layer(i);
    require(l.isInnerProduct(), i, "a convolution where the graph has an inner product");
    const int64_t reads = int64_t(l.inChannels) * l.inWidth * l.inHeight;
    require(reads == n, i, "reads " + std::to_string(reads) + " values, the graph gives " + std::to_string(n));
    require(l.outChannels >= 1, i, "writes no values");
    return l.outChannels;
}

Planes PlanCheck::upConcat(Planes source, Planes skip) const {
    VK_CHECK(skip.w == 2 * source.w && skip.h == 2 * source.h)
        << "network " << name_ << ": skip of " << text(skip) << " does not match the doubled " << text(source);
    // For example 512 x 8 x 8 with a skip of 256 x 16 x 16 gives 768 x 18 x 18, one border pixel
    // on each side.
    return {source.c + skip.c, 2 * source.w + 2, 2 * source.h + 2};
}

}  // namespace velkora::graph
