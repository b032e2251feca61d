#pragma once
// Operands of the convolution products: the weights in one of four storage formats
// and the image matrix, plain or deformable, packed straight from the input.

#include <cstddef>
#include <cstdint>

#include "velkora/fastops/gemm.h"

namespace velkora {

// Cout rows of depth Cin * kh * kw.
class ConvWeights : public MatrixBase {
public:
    ConvWeights(const void* weights, const float* quantRange, int32_t format, size_t Cin,
                size_t Cout, size_t kh, size_t kw);
    void pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const override;

private:
    const void* weights_;
    const float* quantRange_;
    int32_t format_;
    size_t M8_;
};

// Where the image operand reads: sizes and layout of one convolution.
struct ConvGeometry {
    const float* input;
    size_t C, outW, outH, H, W, kh, kw, sy, sx, pady, padx;
    bool blockedInput;
};

// outW * outH columns of depth C * kh * kw; column p is output pixel p, depth index k
// channel k / (kh*kw) and tap k % (kh*kw).
class ConvImage : public MatrixBase {
public:
    // `table`: outW*outH*kh*kw input positions (iy*W + ix, -1 outside), or null.
    ConvImage(const ConvGeometry& g, const int32_t* table);
    void pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const override;

protected:
    const float* plane(size_t channel) const;
    size_t step() const { return g_.blockedInput ? 8 : 1; }
    ConvGeometry g_;
    const int32_t* table_;
};

// Deformable: every tap is sampled bilinearly at its offset position.
class DeformableConvImage : public ConvImage {
public:
    DeformableConvImage(const ConvGeometry& g, const float* offsets, bool offsetPixelBlocks,
                        size_t groups);
    void pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const override;

private:
    const float* offsets_;
    bool pixelBlocks_;
    size_t groups_;
};

// Whether the image operand of this shape packs through an offset table.
bool convNeedsOffsetTable(const ConvGeometry& g, bool valid);

// The table described at ConvImage, outW*outH*kh*kw entries.
void buildOffsetTable(const ConvGeometry& g, int32_t* table);

}  // namespace velkora
