// Plain row-major matrices as operands of the blocked product.
#include <algorithm>
#include <cstring>

#include "velkora/core/check.h"
#include "transpose8x8.h"
#include "velkora/fastops/gemm.h"

namespace velkora {
namespace {

// Rows of op(A), scaled by alpha while packing.
class DenseRows : public MatrixBase {
public:
    DenseRows(const float* data, size_t ld, bool trans, size_t M, size_t K, float alpha)
        : MatrixBase(M, K), data_(data), ld_(ld), trans_(trans), alpha_(alpha) {}

    // Packs rows in panels of 8, where row i at depth k sits at d[8 * k + i]. A panel takes 8 * kb
    // floats even when fewer rows remain, with the missing rows set to zero: rows 0 to 9 give two
    // panels, the second with 2 real rows and 6 zero rows.
    void pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const override {
        float* d = *destination;
        for (size_t r = first; r < end; r += 8, d += 8 * kb) {
            const size_t rows = std::min<size_t>(8, end - r);
            if (trans_) {
                // Column r of the stored K x M matrix is contiguous per depth.
                for (size_t k = 0; k < kb; ++k) {
                    const float* src = data_ + (k0 + k) * ld_ + r;
                    float* g = d + 8 * k;
                    size_t i = 0;
                    for (; i < rows; ++i) g[i] = alpha_ * src[i];
                    for (; i < 8; ++i) g[i] = 0.f;
                }
            } else {
                size_t k = 0;
                // Tiles only move values, so they need a full panel and an alpha of 1. With kb =
                // 20 they cover depths 0 to 15 and the loop below adds 16 to 19; otherwise k stays
                // 0 and that loop does everything.
                if (rows == 8 && alpha_ == 1.f)
                    for (; k + 8 <= kb; k += 8) transposeTile(data_ + r * ld_ + k0 + k, ld_, d + 8 * k);
                for (size_t i = 0; i < rows; ++i) {
                    const float* src = data_ + (r + i) * ld_ + k0;
                    for (size_t kk = k; kk < kb; ++kk) d[8 * kk + i] = alpha_ * src[kk];
                }
                for (size_t i = rows; i < 8; ++i)
                    for (size_t kk = 0; kk < kb; ++kk) d[8 * kk + i] = 0.f;
            }
        }
    }

private:
    const float* data_;
    size_t ld_;
    bool trans_;
    float alpha_;
};

// Columns of op(B).
class DenseColumns : public MatrixBase {
public:
    DenseColumns(const float* data, size_t ld, bool trans, size_t K, size_t N)
        : MatrixBase(N, K), data_(data), ld_(ld), trans_(trans) {}

    // Uses the same panel shape as the rows, with column j of a panel at d[8 * k + j]. Alpha is
    // absent here because the other operand already carries it; applying it twice would square it.
    void pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const override {
        float* d = *destination;
        if (trans_) {
            for (size_t c = first; c < end; c += 8, d += 8 * kb) {
                const size_t cols = std::min<size_t>(8, end - c);
                for (size_t j = 0; j < cols; ++j) {
                    // A column of op(B) is a stored row when B is transposed, so its depths are
                    // contiguous.
                    const float* src = data_ + (c + j) * ld_ + k0;
                    for (size_t k = 0; k < kb; ++k) d[8 * k + j] = src[k];
                }
                for (size_t j = cols; j < 8; ++j)
                    for (size_t k = 0; k < kb; ++k) d[8 * k + j] = 0.f;
            }
            return;
        }
        // Row by row, so the source is read in order.
        const size_t whole = (end - first) / 8 * 8;
        const size_t tail = end - first - whole;
        const size_t width = end - first;
        // Limited to the columns after end, so the last chunk prefetches nothing beyond its row.
        const size_t ahead = std::min(width, count > end ? count - end : 0);
        for (size_t k = 0; k < kb; ++k) {
            const float* src = data_ + (k0 + k) * ld_ + first;
            // Rows far apart defeat the hardware prefetcher: fetch the next chunk's part now.
            for (size_t q = 0; q < ahead; q += 16) __builtin_prefetch(src + width + q);
            // Each source row supplies depth k of every panel, so g jumps a full panel of 8 * kb
            // floats per step. After the whole panels it points at the partial one, where the tail
            // goes.
            float* g = d + 8 * k;
            for (size_t q = 0; q < whole; q += 8, g += 8 * kb) std::memcpy(g, src + q, 32);
            if (tail) {
                std::memcpy(g, src + whole, tail * sizeof(float));
                std::memset(g + tail, 0, (8 - tail) * sizeof(float));
            }
        }
    }

private:
    const float* data_;
    size_t ld_;
    bool trans_;
};

}  // namespace

void sgemm(bool transA, bool transB, size_t M, size_t N, size_t K, float alpha,
           const float* A, size_t lda, const float* B, size_t ldb, float beta, float* C,
           size_t ldc) {
    if (M == 0 || N == 0) return;
    VK_CHECK(C != nullptr);
    VK_CHECK_GE(ldc, N);
    // With no depth or a zero alpha the result is just beta * C, and A and B are neither checked
    // nor read, so they may be null.
    const bool product = K > 0 && alpha != 0.f;
    // C is prepared before the product is added. The step is skipped for beta 1, and for beta 0
    // when the driver will overwrite C anyway. Zero is filled in rather than multiplied, so old
    // NaN or infinite values do not survive. Only the first N floats of each row change, not the
    // gap up to ldc.
    if (beta != 1.f && !(beta == 0.f && product))
        for (size_t i = 0; i < M; ++i) {
            float* row = C + i * ldc;
            if (beta == 0.f) std::fill(row, row + N, 0.f);
            else
                for (size_t j = 0; j < N; ++j) row[j] *= beta;
        }
    if (!product) return;
    VK_CHECK(A != nullptr && B != nullptr);
    // Storage is row-major, so the stride must cover a stored row: M floats for a transposed A, K
    // otherwise.
    VK_CHECK_GE(lda, transA ? M : K);
    VK_CHECK_GE(ldb, transB ? K : N);
    const DenseRows a(A, lda, transA, M, K, alpha);
    const DenseColumns b(B, ldb, transB, K, N);
    // beta 0 overwrites in the first depth block instead of adding to the zeroed C.
    gemmDriver(C, &a, &b, ldc, beta == 0.f ? kGemmOverwriteFirstBlock : 0, nullptr, nullptr);
}

}  // namespace velkora
