/*
 * Chooses the block length for packed convolution weights and copies row-major weights into that
 * layout, byte-wise, so one routine serves every element size.
 */
#include "velkora/dnn/conv_weight_packing.h"

#include <cstring>

#include "velkora/core/check.h"

namespace velkora {

std::int64_t packedBlockLength(std::int64_t kernelH, std::int64_t kernelW) {
    // The limits keep the product below at most 2^43, well inside 64 bits.
    if (kernelH < 1 || kernelW < 1 || kernelH > (1 << 20) || kernelW > (1 << 20)) return 0;
    const std::int64_t g = 8 * kernelH * kernelW;
    // Rounds 256 up to a multiple of g. For 3 x 3, g = 72 and 255 % 72 = 39, giving 72 - 39 + 255
    // = 288 = 4 * 72.
    const std::int64_t xbl = g - (255 % g) + 255;
    return xbl > INT32_MAX ? 0 : xbl;
}

void packConvWeights(const void* src, void* dst, std::size_t rows, std::size_t cols,
                     std::size_t blockLength, std::size_t elemSize) {
    VK_CHECK(rows % 8 == 0 && blockLength > 0);
    const auto* s = static_cast<const unsigned char*>(src);
    auto* d = static_cast<unsigned char*>(dst);
    for (std::size_t start = 0; start < cols; start += blockLength) {
        const std::size_t len = std::min(blockLength, cols - start);
        for (std::size_t r = 0; r < rows; ++r) {
            unsigned char* group = d + (start * rows + (r / 8) * 8 * len + r % 8) * elemSize;
            const unsigned char* from = s + (r * cols + start) * elemSize;
            for (std::size_t k = 0; k < len; ++k)
                std::memcpy(group + 8 * k * elemSize, from + k * elemSize, elemSize);
        }
    }
}

}  // namespace velkora
