#pragma once
// Moves single-image float tensors between the plain layout [C][H][W], the
// 8-channel blocked layout [C/8][H][W][8] (filler channels zero) and copies with a
// one-pixel border for same-size 3 x 3 convolutions.

#include <cstddef>
#include <cstdint>

namespace velkora {

// Deformable offsets from [groups][taps][2][pixels] (row 2t vertical, 2t+1
// horizontal) to [groups][ceil(pixels/8)][taps][2][8]; a short last block is zero-filled.
void offsetsToPixelBlocks(const float* source, float* destination, size_t taps, size_t pixels,
                          size_t groups);

// Border modes of padWithBorder and upsample2xWithBorder: 0 wraps around (left
// border = the row's last value), 1 replicates, any other leaves the two border
// columns as they were. The top and bottom border rows then copy the first and last
// interior rows, borders included, in every mode.
constexpr int32_t kBorderWrap = 0;
constexpr int32_t kBorderReplicate = 1;

// Plain [C][H][W] into the interior of [C][H+2][W+2] (or blocked [C/8][H+2][W+2][8]).
void padWithBorder(const float* source, float* destination, size_t channels, size_t width,
                   size_t height, int32_t blocked, int32_t borderMode);

// Nearest 2x up-sampling of plain [C][H][W] into the interior of [C][2H+2][2W+2]
// (or blocked), border filled as by padWithBorder.
void upsample2xWithBorder(const float* source, float* destination, size_t channels, size_t width,
                          size_t height, int32_t blocked, int32_t borderMode);

// Nearest 2x up-sampling of plain [C][H][W] to plain [C][2H][2W] or blocked [C/8][2H][2W][8].
void upsample2x(const float* source, float* destination, size_t channels, size_t width,
                size_t height, int32_t blocked);

// destination[i] = source[i] for i < n, split over the workers when large; the ranges
// must not overlap.
void copyFloats(const float* source, float* destination, size_t n);

// Plain [C][pixels] to blocked [C/8][pixels][8], reading only the C x pixels source
// values. With a null source converts nothing and says whether the blocked layout
// can be used here (a GEMM kernel and AVX are available).
bool transposeToBlocked(const float* source, float* destination, size_t channels, size_t pixels);

}  // namespace velkora
