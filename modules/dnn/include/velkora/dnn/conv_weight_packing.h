#pragma once
// Packed convolution weights: R rows (output channels) by K columns cut into blocks of
// `blockLength` columns; inside a block the rows go in interleaved groups of 8.
#include <cstddef>
#include <cstdint>

namespace velkora {

// The smallest multiple of 8 x kernelH x kernelW that is at least 256; 0 when the
// kernel is empty or the length would not fit 32 bits.
std::int64_t packedBlockLength(std::int64_t kernelH, std::int64_t kernelW);

// Element index of (row, col) in the packed order; rows must be a multiple of 8.
inline std::size_t packedWeightIndex(std::size_t row, std::size_t col, std::size_t rows,
                                     std::size_t cols, std::size_t blockLength) {
    const std::size_t block = col / blockLength, k = col % blockLength;
    const std::size_t start = block * blockLength;
    const std::size_t len = cols - start < blockLength ? cols - start : blockLength;
    return start * rows + (row / 8) * 8 * len + 8 * k + row % 8;
}

// Scatters row-major `src` into packed `dst` (no overlap) for elements of `elemSize` bytes.
void packConvWeights(const void* src, void* dst, std::size_t rows, std::size_t cols,
                     std::size_t blockLength, std::size_t elemSize);

}  // namespace velkora
