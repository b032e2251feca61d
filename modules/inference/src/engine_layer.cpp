/*
 * Runs the layer records of a weight file as convolutions, deformable convolutions and inner
 * products, and prepares the tensors between them. Each layer operation checks the tensor sizes
 * against its record before handing raw pointers to the fast-ops kernels, which receive no buffer
 * lengths. deformableBlock chains three layers and decides when data turns from planar to blocked,
 * while padInput and upsampleConcat build the bordered inputs other layers expect. Outputs are
 * resized by the operation itself, so callers can reuse the same few tensors through a whole
 * graph.
 */
#include "velkora/inference/engine_layer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "engine_kernels.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

// Atomic because it may be switched while another thread runs a graph. deformableBlock reads it
// once per block, so the decisions within a block agree.
std::atomic<bool> blockedLayoutAllowed{true};

uint64_t roundUp8(uint64_t x) { return (x + 7) / 8 * 8; }

// Negative fields become 0 instead of huge unsigned values: the kernelHeight of -1 that marks an
// inner product gives 0.
uint64_t u64(int64_t v) { return static_cast<uint64_t>(std::max<int64_t>(v, 0)); }

// The slope 0.2 of the leaky ReLU and the ELU (0x3E4CCCCD).
constexpr float kSlope = 0.2f;

// Channels a tensor of this layout must hold for c real channels.
uint64_t storedChannels(uint64_t c, bool blocked) { return blocked ? roundUp8(c) : c; }

// Arguments of one kernel call. params points into slopes and into the layer's biases, so a copy
// of this struct would still point at the slopes of the original. Returning it from prepare is
// fine, since moving a vector keeps its buffer.
struct ConvCall {
    std::vector<float> slopes;
    kernels::ConvKernelOutputParams params;
    int32_t flags;
    const float* quant;
    bool valid;
};

ConvCall prepare(const EngineLayer& l, int32_t activation, int32_t layoutFlags, const float* quant) {
    ConvCall c;
    // The other activations take no slope and pass a null pointer.
    if (activation == kActivationLeakyRelu || activation == kActivationElu)
        c.slopes.assign(u64(l.outChannels), kSlope);
    c.params = {c.slopes.empty() ? nullptr : c.slopes.data(), l.biases.data(), nullptr, activation};
    // The low two bits hold the format plus one, 1 to 3, and the layout flags start at bit 2.
    // Codes of 8 bits with blocked input and output give 2 + 4 * 5 = 22.
    c.flags = (l.weightFormat + 1) + 4 * layoutFlags;
    c.quant = l.weightFormat == kWeightsFloat32 ? nullptr : quant;
    return c;
}

void checkConvolutionRecord(const EngineLayer& l) {
    // The kernels get the biases as a bare pointer, so their number has to be settled here.
    VK_CHECK(!l.isInnerProduct()) << "an inner-product layer used as a convolution";
    VK_CHECK_EQ(l.biases.size(), u64(l.outChannels)) << "biases of the layer";
}

// The output buffer is sized from the record, but the kernel is told just the input size, kernel,
// stride and padding. If the two disagreed, it would write a different number of pixels than the
// buffer holds.
void checkOutputGeometry(const EngineLayer& l, bool valid) {
    const size_t w = kernels::convOutputSize(u64(l.inWidth), u64(l.kernelWidth), u64(l.strideX), valid);
    const size_t h = kernels::convOutputSize(u64(l.inHeight), u64(l.kernelHeight), u64(l.strideY), valid);
    VK_CHECK_EQ(w, u64(l.outWidth)) << "output width of the layer does not follow from its input";
    VK_CHECK_EQ(h, u64(l.outHeight)) << "output height of the layer does not follow from its input";
}

// a x b, failing a check where a crafted record would wrap around.
uint64_t mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    VK_CHECK(!__builtin_mul_overflow(a, b, &r)) << "layer size overflows";
    return r;
}

uint64_t inputPixels(const EngineLayer& l) { return mul(u64(l.inWidth), u64(l.inHeight)); }
uint64_t outputPixels(const EngineLayer& l) { return mul(u64(l.outWidth), u64(l.outHeight)); }

}  // namespace

void AlignedBytes::Free::operator()(uint8_t* p) const { std::free(p); }

void AlignedBytes::allocate(size_t bytes) {
    // Rounding up to whole lines must not wrap to a tiny buffer.
    if (bytes > std::numeric_limits<size_t>::max() - 63) throw std::bad_alloc();
    // aligned_alloc wants a multiple of the alignment, so 100 bytes take 128. A request for 0
    // still takes 64, which keeps data() non-null, while size() reports the bytes asked for.
    const size_t rounded = (bytes + 63) / 64 * 64;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, rounded ? rounded : 64));
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, rounded ? rounded : 64);
    // Replaced last, so a failed allocation leaves the former buffer in place.
    data_.reset(p);
    size_ = bytes;
}

bool engineBlockedLayoutAvailable() {
    // The call with no channels and no pixels converts nothing; its return value tells whether the
    // processor has the blocked path.
    return blockedLayoutAllowed.load() && kernels::transposeToBlocked(nullptr, nullptr, 0, 0);
}

void setEngineBlockedLayoutAllowed(bool allowed) { blockedLayoutAllowed.store(allowed); }

void EngineLayer::convolve(const EngineTensor& input, EngineTensor& output, int32_t activation,
                           int32_t layoutFlags) const {
    checkConvolutionRecord(*this);
    // No padding means the border is already part of the input: a 3 x 3 kernel at stride 1 turns
    // 258 columns into 256.
    const bool valid = padX == 0 && padY == 0;
    checkOutputGeometry(*this, valid);
    // A blocked input must also hold its filler channels: 12 real channels need 16 planes. A
    // larger tensor is accepted.
    VK_CHECK_GE(input.size, mul(storedChannels(u64(inChannels), layoutFlags & kLayoutBlockedInput), inputPixels(*this)))
        << "input of the convolution is smaller than its layer record";
    // A blocked output is written in whole 8-channel groups.
    output.resize(mul(storedChannels(u64(outChannels), layoutFlags & kLayoutBlockedOutput), outputPixels(*this)));
    // The kernel call reads this array through a pointer, so it has to live in this frame and not
    // in prepare.
    const float quant[2] = {quantMin, quantMax};
    ConvCall c = prepare(*this, activation, layoutFlags, quant);
    const kernels::ConvKernelBlocking blocking{0, static_cast<int32_t>(chunkWidth)};
    kernels::fastConvolution(output.data, input.data, weights.data(), u64(inWidth), u64(inHeight),
                             u64(inChannels), u64(outChannels), u64(kernelWidth), u64(kernelHeight),
                             u64(padX), u64(padY), valid ? 1 : 0, u64(strideX), u64(strideY),
                             &c.params, c.flags, c.quant, &blocking);
}

void EngineLayer::convolveDeformable(const EngineTensor& input, const EngineTensor& offsets,
                                     EngineTensor& output, int32_t activation,
                                     int32_t layoutFlags) const {
    checkConvolutionRecord(*this);
    const bool valid = padX == 0 && padY == 0 && kernelWidth * kernelHeight > 1;
    checkOutputGeometry(*this, valid);
    VK_CHECK_GE(input.size, mul(storedChannels(u64(inChannels), layoutFlags & kLayoutBlockedInput), inputPixels(*this)))
        << "input of the deformable convolution is smaller than its layer record";
    const uint64_t groupCount = std::max<int32_t>(groups, 1);
    const uint64_t taps = u64(kernelWidth) * u64(kernelHeight);
    const uint64_t pixels = outputPixels(*this);
    const uint64_t offsetPixels = layoutFlags & kLayoutPixelBlockedOffsets ? roundUp8(pixels) : pixels;
    // Each group has an x and a y offset per kernel tap and pixel. For 3 x 3 taps, one group and
    // 25 pixels that is 18 * 25 = 450 values, or 18 * 32 = 576 when pixels are stored in blocks of
    // 8.
    VK_CHECK_GE(offsets.size, groupCount * 2 * taps * offsetPixels)
        << "offsets of the deformable convolution are fewer than its layer record needs";
    output.resize(mul(storedChannels(u64(outChannels), layoutFlags & kLayoutBlockedOutput), pixels));
    const float quant[2] = {quantMin, quantMax};
    ConvCall c = prepare(*this, activation, layoutFlags, quant);
    const kernels::ConvKernelBlocking blocking{static_cast<int32_t>(8 * taps), static_cast<int32_t>(chunkWidth)};
    kernels::fastDeformableConvolution(output.data, input.data, offsets.data, weights.data(),
                                       u64(inWidth), u64(inHeight), u64(inChannels),
                                       u64(outChannels), u64(kernelWidth), u64(kernelHeight),
                                       u64(padX), u64(padY), 0, u64(strideX), u64(strideY),
                                       groupCount, &c.params, c.flags, c.quant, &blocking);
}

// A stored code q stands for the weight quantMin + e * q, so a row's sum splits into e * sum(q *
// x) + quantMin * S, where S is the sum of the inputs and is shared by the rows. Float weights
// skip this and are multiplied directly. Input and output must be different tensors, because the
// float path writes results while later rows still read the input.
void EngineLayer::innerProduct(const EngineTensor& input, EngineTensor& output) const {
    VK_CHECK(isInnerProduct()) << "a convolution layer used as an inner product";
    const uint64_t n = mul(u64(inChannels), inputPixels(*this)), rows = u64(outChannels);
    VK_CHECK_GE(input.size, n) << "input of the inner product is smaller than its layer record";
    VK_CHECK_EQ(biases.size(), rows) << "biases of the layer";
    output.resize(rows);
    if (weightFormat == kWeightsFloat32) {
        const auto* w = reinterpret_cast<const float*>(weights.data());
        for (uint64_t k = 0; k < rows; ++k) {
            float dot = 0.f;
            for (uint64_t j = 0; j < n; ++j) dot += w[k * n + j] * input.data[j];
            output.data[k] = biases[k] + dot;
        }
        return;
    }
    double S = 0.0;
    for (uint64_t j = 0; j < n; ++j) S += input.data[j];
    std::vector<float> raw(rows);
    if (weightFormat == kWeightsUint8) {
        // The kernel reads whole groups of 8 inputs; the tail stays zero.
        std::vector<float> padded(roundUp8(n), 0.f);
        std::copy(input.data, input.data + n, padded.begin());
        kernels::fastInnerProductU8(raw.data(), weights.data(), padded.data(), rows, n);
    } else {
        const auto* w = reinterpret_cast<const uint16_t*>(weights.data());
        for (uint64_t k = 0; k < rows; ++k) {
            // Summed in double, since codes up to 65535 make large partial sums that float would
            // round.
            double r = 0.0;
            for (uint64_t j = 0; j < n; ++j) r += static_cast<float>(w[k * n + j]) * input.data[j];
            raw[k] = static_cast<float>(r);
        }
    }
    // The range is divided by the number of codes, so the top code stays one step below quantMax.
    // For -1 to 1 in 8 bits, e = 0.0078125 and code 7 means -0.9453125; inputs 1 and 2 under that
    // code give 0.0078125 * 21 - 3 = -2.8359375 before the bias.
    const float e = (quantMax - quantMin) / (weightFormat == kWeightsUint8 ? 256.f : 65536.f);
    for (uint64_t k = 0; k < rows; ++k)
        output.data[k] = static_cast<float>(double(e * raw[k]) + double(quantMin) * S + double(biases[k]));
}

void EngineLayer::padInput(const EngineTensor& source, EngineTensor& output, int32_t borderMode) const {
    VK_CHECK(inWidth >= 3 && inHeight >= 3) << "a bordered input needs at least 3 x 3 pixels";
    // The record's size includes the border, so a layer input of 258 x 258 takes a source of 256 x
    // 256.
    const uint64_t w = u64(inWidth) - 2, h = u64(inHeight) - 2, c = u64(inChannels);
    VK_CHECK_GE(source.size, c * w * h) << "source of the padding is smaller than the layer's input";
    output.resize(mul(c, inputPixels(*this)));
    kernels::padWithBorder(source.data, output.data, c, w, h, 0, borderMode);
}

// Callers must first know that the blocked layout is available, as the result of the conversion is
// not looked at here. Afterwards x has its channels rounded up to 8 plus 64 spare floats, so 3
// channels take 8 planes, and scratch holds the old planar data.
void EngineLayer::toBlocked(EngineTensor& x, EngineTensor& scratch) const {
    const uint64_t c = u64(inChannels), pixels = inputPixels(*this);
    VK_CHECK_GE(x.size, c * pixels) << "tensor is smaller than the layer's input";
    scratch.resize(roundUp8(c) * pixels + 64);
    // The conversion writes every channel slot, filler ones as zeros: only the tail is left.
    std::fill(scratch.data + roundUp8(c) * pixels, scratch.data + scratch.size, 0.f);
    kernels::transposeToBlocked(x.data, scratch.data, c, pixels);
    x.swap(scratch);
}

void EngineLayer::upsampleConcat(const EngineTensor& source, EngineTensor& output,
                                 EngineTensor& skip, bool blocked, int32_t borderMode) const {
    VK_CHECK(inWidth >= 4 && inHeight >= 4) << "an up-sampled input needs at least 4 x 4 pixels";
    // Undoes border and doubling: an input 258 wide comes from a source 128 wide and a skip 256
    // wide.
    const uint64_t w = (u64(inWidth) - 2) / 2, h = (u64(inHeight) - 2) / 2;
    const uint64_t skipPixels = 4 * w * h, pixels = inputPixels(*this);
    // Whole planes only: a skip kept with spare zeros may end inside a plane.
    uint64_t Ck = skip.size / skipPixels;
    VK_CHECK_LE(Ck, u64(inChannels)) << "skip tensor has more channels than the layer reads";
    // Tensors carry no channel count, so the source's share is whatever the skip does not supply.
    // With 129 input channels and a skip of 65 planes the source gives 64; an empty skip leaves it
    // all of them.
    const uint64_t Cs = u64(inChannels) - Ck;
    uint64_t total = u64(inChannels);
    if (blocked) {
        // The skip starts right after the source channels, which has to be the start of a group of
        // 8.
        VK_CHECK_EQ(Cs % 8, 0u) << "blocked up-sampling needs source channels in groups of 8";
        total = roundUp8(total);
        // Grow first: the zero channels may lie past the skip's own data.
        const uint64_t zeroedEnd = mul(Ck + (total - u64(inChannels)), skipPixels);
        if (skip.size < zeroedEnd) skip.resize(zeroedEnd);
        std::fill(skip.data + Ck * skipPixels, skip.data + zeroedEnd, 0.f);
        // Rounded only now, because the zero fill had to start at the real channel count. With 20
        // input channels and a skip of 12, total is 24, planes 12 to 15 are zeroed and Ck becomes
        // 16, which again adds up with Cs = 8.
        Ck = roundUp8(Ck);
    }
    VK_CHECK_GE(source.size, Cs * w * h) << "source of the up-sampling is smaller than the layer's input";
    output.resize(total * pixels);
    kernels::upsample2xWithBorder(source.data, output.data, Cs, w, h, blocked, borderMode);
    kernels::padWithBorder(skip.data, output.data + Cs * pixels, Ck, 2 * w, 2 * h, blocked, borderMode);
}

// L0 computes offsets from x into t1, L1 samples x at those offsets into t2, and L2 filters t2
// back into x before the final swap. x must therefore keep its values until L1 has run, and the
// three tensors must be distinct.
void deformableBlock(const EngineNetwork& network, size_t i, EngineTensor& x, EngineTensor& t1,
                     EngineTensor& t2, int32_t blockFlags) {
    VK_CHECK_LT(i + 2, network.size()) << "a deformable block needs three layers";
    const EngineLayer& L0 = network[i];
    const EngineLayer& L1 = network[i + 1];
    const EngineLayer& L2 = network[i + 2];
    const int32_t pixelBlocked = L0.kernelHeight > 1 && L0.kernelHeight == L0.kernelWidth &&
                                 L0.inChannels >= 32;
    int32_t mode = pixelBlocked ? kLayoutPixelBlockedOffsets : 0;
    // Blocking needs whole groups of 8 channels within each deformable group: 64 channels in 4
    // groups pass with 16 each, 48 in 4 groups do not with 12.
    const bool canBlock =
        engineBlockedLayoutAvailable() && L1.outChannels >= 8 &&
        ((L1.groups > 1 && (L0.inChannels / L1.groups) % 8 == 0) || (L1.groups <= 1 && L0.inChannels >= 8));
    bool converted = false;
    // The caller has already converted x; converting it again would scramble the channels.
    if (blockFlags & kBlockInputBlocked) {
        mode |= kLayoutBlockedInput;
        // L0 reads blocked data here only if it is unpadded, has stride 1 and is at least 6 wide.
        // Otherwise it runs on planar data and the conversion waits until L1.
        converted = true;
    } else if (canBlock && L0.strideX == 1 && L0.strideY == 1 && L0.padX == 0 && L0.padY == 0 &&
               L0.outWidth >= 6) {
        L0.toBlocked(x, t2);
        mode |= kLayoutBlockedInput;
        converted = true;
    }
    if (pixelBlocked) {
        L0.convolve(x, t2, kActivationNone, mode);
        const uint64_t pixels = u64(L0.outWidth) * u64(L0.outHeight);
        const uint64_t taps = u64(L0.kernelWidth) * u64(L0.kernelHeight);
        const uint64_t groupCount = std::max<int32_t>(L1.groups, 1);
        VK_CHECK_GE(t2.size, groupCount * 2 * taps * pixels) << "offset convolution gives too few offsets";
        // Sized with the pixels rounded up to 8, the amount convolveDeformable checks for under
        // kLayoutPixelBlockedOffsets.
        t1.resize(roundUp8(pixels) * 2 * groupCount * taps);
        kernels::offsetsToPixelBlocks(t2.data, t1.data, taps, pixels, groupCount);
    } else {
        L0.convolve(x, t1, kActivationNone, mode);
    }
    // Has to follow L0, which read x as planar. t2 is free as scratch by now, since any offsets in
    // it have been rearranged into t1.
    if (canBlock && !converted) {
        L0.toBlocked(x, t2);
        mode |= kLayoutBlockedInput;
    }
    L1.convolveDeformable(x, t1, t2, kActivationLeakyRelu,
                          mode | (blockFlags & kBlockKeepBlocked ? kLayoutBlockedOutput : 0));
    // kBlockKeepBlocked and kLayoutBlockedInput are both 1, so the masked flag tells L2 that its
    // input is blocked. Its output is planar either way.
    L2.convolve(t2, x, kActivationLeakyRelu, blockFlags & kBlockKeepBlocked);
    x.swap(t2);
}

void averagePool2x2(const float* source, float* destination, size_t planes, size_t width,
                    size_t height) {
    // An odd last row or column is dropped: 5 x 5 gives 2 x 2, while the source rows are still
    // stepped by the full width.
    const size_t w = width / 2, h = height / 2;
    for (size_t c = 0; c < planes; ++c) {
        const float* in = source + c * width * height;
        float* out = destination + c * w * h;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const float* p = in + 2 * y * width + 2 * x;
                out[y * w + x] = (p[0] + p[1] + p[width] + p[width + 1]) * 0.25f;
            }
    }
}

EngineTensor imageToPlanarRgb(const cv::Mat& image) {
    VK_CHECK_EQ(image.type(), CV_8UC3) << "the engine's input is an 8-bit BGR image";
    const uint64_t N = image.total();
    EngineTensor t;
    t.resize(3 * N);
    // 2/255 in single precision (0x3C008081), multiplied and then decreased by 1.
    const float scale = 2.f / 255.f;
    uint64_t p = 0;
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* row = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x, ++p) {
            // OpenCV stores blue first, so byte 2 of a pixel goes to plane 0. Values 0 to 255 map
            // to about -1 to 1.
            t.data[p] = float(row[3 * x + 2]) * scale - 1.f;
            t.data[N + p] = float(row[3 * x + 1]) * scale - 1.f;
            t.data[2 * N + p] = float(row[3 * x]) * scale - 1.f;
        }
    }
    return t;
}

void leakyReluInPlace(EngineTensor& tensor) {
    // The negated test also sends NaN through the multiplication, where it stays NaN.
    for (uint64_t i = 0; i < tensor.size; ++i)
        if (!(tensor.data[i] > 0)) tensor.data[i] *= kSlope;
}

}  // namespace velkora
