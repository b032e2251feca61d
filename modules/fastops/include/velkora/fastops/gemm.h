#pragma once
// Blocked single-precision product C = A * B of the fast-ops engine. A (M x K) and
// B (K x N) are operand objects that pack their own blocks into 8-wide panels, so a
// convolution never materialises its image matrix; finished blocks of C go through
// a result processor. Large products are shared among the pool's workers.

#include <cstddef>
#include <cstdint>

#include "velkora/dnn/fast_ops_registry.h"  // ConvKernelBlocking

namespace velkora {

// One operand of the product: rows of A (count = M) or columns of B (count = N),
// both of depth K.
class MatrixBase {
public:
    MatrixBase(size_t count, size_t depth) : count(count), depth(depth) {}
    virtual ~MatrixBase() = default;

    // Writes panels of 8 rows (A) or 8 columns (B) for [first, end) x depths
    // [k0, k0 + kb): panel p at p * kb * 8 floats, group k of a panel holding the 8
    // values at depth k0 + k; entries past `end` are zero. An A operand may instead
    // point *destination at panels it already stores. Called concurrently on
    // disjoint ranges.
    virtual void pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const = 0;

    size_t count;
    size_t depth;
};

// Epilogue applied to every finished block of C: rows [firstRow, firstRow + rows)
// and columns [firstColumn, firstColumn + columns), the block starting at `block`
// (plain: row stride ldc; blocked: one 8-row panel of columns * 8 floats).
class ResultProcessorBase {
public:
    virtual void process(float* block, size_t ldc, size_t firstRow, size_t rows,
                         size_t firstColumn, size_t columns, int32_t blocked) const = 0;
    virtual ~ResultProcessorBase() = default;
};

// gemmDriver options.
constexpr uint32_t kGemmOverwriteFirstBlock = 0x20000;  // else C accumulates
constexpr uint32_t kGemmBlockedInput = 0x1000;          // B reads a blocked input
constexpr uint32_t kGemmBlockedOutput = 0x100000;       // C is [M/8][N][8]

// C = weights * image (plus the old C without kGemmOverwriteFirstBlock). Plain C:
// element (m, n) at m * ldc + n; blocked C: at (m - m % 8) * ldc + 8 * n + m % 8,
// where all 8 rows of the last panel are written. ldc 0 means N. The processor
// (may be null) runs once per finished block. M, N or K of 0 leaves C untouched.
// Runs on the pool above 1,000,000 multiply-adds unless called from a pool job.
void gemmDriver(float* C, const MatrixBase* weights, const MatrixBase* image, size_t ldc,
                uint32_t options, const ResultProcessorBase* processor,
                const ConvKernelBlocking* blocking);
// blocking: the depth block is blockLength when it is non-zero, else a multiple of
// granule (which blocked input also adds as headroom).

// 8 x 8 micro-kernel: for each block b while n > 8 b, the product of the A panel
// and B panel b (at b * bStrideBytes) over kb depths, stored (flags & 2) or added
// to C; flags & 4 stores the block as 64 consecutive floats, column-major.
using GemmMicroKernel = void (*)(const float* a, const float* b, size_t bStrideBytes, size_t n,
                                 int32_t flags, size_t kb, float* c, size_t ldcBytes);
constexpr int32_t kKernelOverwrite = 2;
constexpr int32_t kKernelBlockedStore = 4;

void sgemmKernelsAvx(const float* a, const float* b, size_t bStrideBytes, size_t n,
                     int32_t flags, size_t kb, float* c, size_t ldcBytes);
void sgemmKernelsFma(const float* a, const float* b, size_t bStrideBytes, size_t n,
                     int32_t flags, size_t kb, float* c, size_t ldcBytes);

// 0 no usable kernel, 1 AVX, 2 AVX with FMA; chosen once from the processor.
int gemmKernelLevel();
GemmMicroKernel gemmKernel();

// Row-major C = alpha * op(A) * op(B) + beta * C with op(A) M x K and op(B) K x N,
// on the driver above. beta 0 ignores the old C (NaN included).
void sgemm(bool transA, bool transB, size_t M, size_t N, size_t K, float alpha,
           const float* A, size_t lda, const float* B, size_t ldb, float beta, float* C,
           size_t ldc);

}  // namespace velkora
