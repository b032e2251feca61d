#pragma once
// Layer records of the engine's weight files and the layer operations the fixed
// network graphs chain. Tensors hold one image: planar [C][H][W], or blocked
// [C8/8][H][W][8] with channels padded to C8, a multiple of 8, by zero channels.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/inference/engine_tensor.h"

namespace velkora {

// Activation kinds of the convolutions.
constexpr int32_t kActivationNone = 0;
constexpr int32_t kActivationLeakyRelu = 1;  // slope 0.2 below 0
constexpr int32_t kActivationElu = 2;        // 0.2 (e^v - 1) below 0
constexpr int32_t kActivationTanh = 3;       // exactly -1 / 1 beyond -50 / 50

// layoutFlags of convolve and convolveDeformable.
constexpr int32_t kLayoutBlockedInput = 1;
constexpr int32_t kLayoutPixelBlockedOffsets = 2;
constexpr int32_t kLayoutBlockedOutput = 4;

// blockFlags of deformableBlock.
constexpr int32_t kBlockKeepBlocked = 1;   // L1's output stays blocked for L2
constexpr int32_t kBlockInputBlocked = 2;  // x arrives blocked

// Border modes of the padding operations.
constexpr int32_t kBorderWrapColumns = 0;  // columns wrap around, rows replicate
constexpr int32_t kBorderReplicateAll = 1;

// Weight formats.
constexpr int32_t kWeightsFloat32 = 0;
constexpr int32_t kWeightsUint8 = 1;
constexpr int32_t kWeightsUint16 = 2;

// The fields of one weight-file record.
struct EngineLayerHeader {
    int64_t kernelHeight = 0;  // -1: inner product
    int64_t kernelWidth = 0;
    int64_t strideX = 0, strideY = 0;
    int64_t padX = 0, padY = 0;
    uint32_t extraChannels = 0;  // read from the coarse-output layer by some graphs
    int32_t groups = 0;          // deformable groups
    // Where a layer reads a bordered input, inWidth and inHeight include it.
    int32_t inWidth = 0, inHeight = 0, inChannels = 0;
    int32_t outChannels = 0, outWidth = 0, outHeight = 0;
    int32_t weightFormat = kWeightsFloat32;
    float quantMin = 0.f, quantMax = 0.f;  // code range of formats 1 and 2

    bool isInnerProduct() const { return kernelHeight == -1; }
};

// 64-byte aligned bytes.
class AlignedBytes {
public:
    void allocate(size_t bytes);
    uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_ = 0;
};

struct EngineLayer : EngineLayerHeader {
    // Chunk width of packed convolution weights; 0 for an inner product.
    int64_t chunkWidth = 0;
    // Convolutions: packed into chunks; inner products: rows as stored.
    AlignedBytes weights;
    std::vector<float> biases;  // outChannels

    void convolve(const EngineTensor& input, EngineTensor& output, int32_t activation,
                  int32_t layoutFlags) const;
    void convolveDeformable(const EngineTensor& input, const EngineTensor& offsets,
                            EngineTensor& output, int32_t activation, int32_t layoutFlags) const;
    // Reads the first inChannels x inHeight x inWidth values of the input.
    void innerProduct(const EngineTensor& input, EngineTensor& output) const;
    // Copies the unbordered planar source into this layer's bordered input.
    void padInput(const EngineTensor& source, EngineTensor& output, int32_t borderMode) const;
    // Converts x in place to the blocked layout of this layer's input.
    void toBlocked(EngineTensor& x, EngineTensor& scratch) const;
    // Builds this layer's bordered input: the source doubled, then the skip tensor.
    // Blocked mode may grow and zero-fill the end of the skip tensor.
    void upsampleConcat(const EngineTensor& source, EngineTensor& output, EngineTensor& skip,
                        bool blocked, int32_t borderMode) const;
};

using EngineNetwork = std::vector<EngineLayer>;

// Offset convolution (layer i), deformable convolution (i + 1) and convolution
// (i + 2) on x; the result ends in t2, x holds layer i + 1's output.
void deformableBlock(const EngineNetwork& network, size_t i, EngineTensor& x, EngineTensor& t1,
                     EngineTensor& t2, int32_t blockFlags);

// Whether the operations may keep data blocked: the processor allows it and it
// is not switched off (to compare against the planar path).
bool engineBlockedLayoutAvailable();
void setEngineBlockedLayoutAllowed(bool allowed);

void averagePool2x2(const float* source, float* destination, size_t planes, size_t width,
                    size_t height);
// 8-bit BGR image to planes R, G, B of v * (2/255) - 1.
EngineTensor imageToPlanarRgb(const cv::Mat& image);
// v for v > 0, else 0.2 v, over the whole tensor.
void leakyReluInPlace(EngineTensor& tensor);

}  // namespace velkora
