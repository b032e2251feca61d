// The 8 x 8 micro-kernels, compiled for AVX and for AVX + FMA through target
// attributes so that the rest of the program runs on plain x86-64.
#include <immintrin.h>

#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/gemm.h"

namespace velkora {

// One body for both kernels; MADD(acc, a, b) is acc + a * b.
#define VK_GEMM_KERNEL_BODY(MADD)                                                        \
    const size_t bStride = bStrideBytes / sizeof(float);                                 \
    const size_t ldc = ldcBytes / sizeof(float);                                         \
    for (size_t blk = 0; n > 8 * blk; ++blk) {                                            \
        if (n >= 8 * blk + 24) {                                                         \
            VK_WIDE_HALF(0, MADD) VK_WIDE_HALF(4, MADD)                                  \
            blk += 2;                                                                    \
            continue;                                                                    \
        }                                                                                \
        const float* bp = b + blk * bStride;                                             \
        float* cp = (flags & kKernelBlockedStore) ? c + 64 * blk : c + 8 * blk;          \
        if (!(flags & kKernelBlockedStore))                                              \
            for (int i = 0; i < 8; ++i) _mm_prefetch((const char*)(cp + i * ldc), _MM_HINT_T0); \
        __m256 c0 = _mm256_setzero_ps(), c1 = c0, c2 = c0, c3 = c0, c4 = c0, c5 = c0,    \
               c6 = c0, c7 = c0;                                                          \
        const float* ap = a;                                                             \
        size_t k = 0;                                                                    \
        for (; k + 8 <= kb; k += 8) {                                                    \
            _Pragma("GCC unroll 8") for (int u = 0; u < 8; ++u) {                        \
                const __m256 bv = _mm256_load_ps(bp + 8 * u);                            \
                c0 = MADD(c0, _mm256_broadcast_ss(ap + 8 * u + 0), bv);                  \
                c1 = MADD(c1, _mm256_broadcast_ss(ap + 8 * u + 1), bv);                  \
                c2 = MADD(c2, _mm256_broadcast_ss(ap + 8 * u + 2), bv);                  \
                c3 = MADD(c3, _mm256_broadcast_ss(ap + 8 * u + 3), bv);                  \
                c4 = MADD(c4, _mm256_broadcast_ss(ap + 8 * u + 4), bv);                  \
                c5 = MADD(c5, _mm256_broadcast_ss(ap + 8 * u + 5), bv);                  \
                c6 = MADD(c6, _mm256_broadcast_ss(ap + 8 * u + 6), bv);                  \
                c7 = MADD(c7, _mm256_broadcast_ss(ap + 8 * u + 7), bv);                  \
            }                                                                            \
            ap += 64;                                                                    \
            bp += 64;                                                                    \
        }                                                                                \
        for (; k < kb; ++k) {                                                            \
            const __m256 bv = _mm256_load_ps(bp);                                        \
            c0 = MADD(c0, _mm256_broadcast_ss(ap + 0), bv);                              \
            c1 = MADD(c1, _mm256_broadcast_ss(ap + 1), bv);                              \
            c2 = MADD(c2, _mm256_broadcast_ss(ap + 2), bv);                              \
            c3 = MADD(c3, _mm256_broadcast_ss(ap + 3), bv);                              \
            c4 = MADD(c4, _mm256_broadcast_ss(ap + 4), bv);                              \
            c5 = MADD(c5, _mm256_broadcast_ss(ap + 5), bv);                              \
            c6 = MADD(c6, _mm256_broadcast_ss(ap + 6), bv);                              \
            c7 = MADD(c7, _mm256_broadcast_ss(ap + 7), bv);                              \
            ap += 8;                                                                     \
            bp += 8;                                                                     \
        }                                                                                \
        if (flags & kKernelBlockedStore) {                                               \
            /* column j of the block (rows 0..7) goes to 8 j */                          \
            __m256 t0 = _mm256_unpacklo_ps(c0, c1), t1 = _mm256_unpackhi_ps(c0, c1);     \
            __m256 t2 = _mm256_unpacklo_ps(c2, c3), t3 = _mm256_unpackhi_ps(c2, c3);     \
            __m256 t4 = _mm256_unpacklo_ps(c4, c5), t5 = _mm256_unpackhi_ps(c4, c5);     \
            __m256 t6 = _mm256_unpacklo_ps(c6, c7), t7 = _mm256_unpackhi_ps(c6, c7);     \
            __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE); \
            __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE); \
            __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE); \
            __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE); \
            c0 = _mm256_permute2f128_ps(s0, s4, 0x20);                                  \
            c1 = _mm256_permute2f128_ps(s1, s5, 0x20);                                  \
            c2 = _mm256_permute2f128_ps(s2, s6, 0x20);                                  \
            c3 = _mm256_permute2f128_ps(s3, s7, 0x20);                                  \
            c4 = _mm256_permute2f128_ps(s0, s4, 0x31);                                  \
            c5 = _mm256_permute2f128_ps(s1, s5, 0x31);                                  \
            c6 = _mm256_permute2f128_ps(s2, s6, 0x31);                                  \
            c7 = _mm256_permute2f128_ps(s3, s7, 0x31);                                  \
        }                                                                                \
        const size_t step = (flags & kKernelBlockedStore) ? 8 : ldc;                     \
        if (flags & kKernelOverwrite) {                                                  \
            VK_STORE_ROWS(VK_STORE)                                                      \
        } else {                                                                         \
            VK_STORE_ROWS(VK_ADD_STORE)                                                  \
        }                                                                                \
    }

// Rows H .. H+3 of three plain blocks at once: 12 accumulators hide the FMA latency
// and each A broadcast feeds three products.
#define VK_WIDE_HALF(H, MADD)                                                            \
    {                                                                                    \
        const float* b0 = b + blk * bStride;                                             \
        const float* b1 = b0 + bStride;                                                  \
        const float* b2 = b1 + bStride;                                                  \
        const bool blockedStore = flags & kKernelBlockedStore;                           \
        float* cp = blockedStore ? c + 64 * blk + (H) : c + 8 * blk + (H) * ldc;         \
        for (int i = 0; i < 4 && !blockedStore; ++i) {                                   \
            _mm_prefetch((const char*)(cp + i * ldc), _MM_HINT_T0);                      \
            _mm_prefetch((const char*)(cp + i * ldc + 23), _MM_HINT_T0);                 \
        }                                                                                \
        __m256 r00 = _mm256_setzero_ps(), r01 = r00, r02 = r00, r10 = r00, r11 = r00,    \
               r12 = r00, r20 = r00, r21 = r00, r22 = r00, r30 = r00, r31 = r00, r32 = r00; \
        const float* ap = a + (H);                                                       \
        _Pragma("GCC unroll 4") for (size_t k = 0; k < kb; ++k) {                        \
            const __m256 v0 = _mm256_load_ps(b0 + 8 * k), v1 = _mm256_load_ps(b1 + 8 * k), \
                         v2 = _mm256_load_ps(b2 + 8 * k);                                \
            __m256 x = _mm256_broadcast_ss(ap + 8 * k);                                  \
            r00 = MADD(r00, x, v0); r01 = MADD(r01, x, v1); r02 = MADD(r02, x, v2);      \
            x = _mm256_broadcast_ss(ap + 8 * k + 1);                                     \
            r10 = MADD(r10, x, v0); r11 = MADD(r11, x, v1); r12 = MADD(r12, x, v2);      \
            x = _mm256_broadcast_ss(ap + 8 * k + 2);                                     \
            r20 = MADD(r20, x, v0); r21 = MADD(r21, x, v1); r22 = MADD(r22, x, v2);      \
            x = _mm256_broadcast_ss(ap + 8 * k + 3);                                     \
            r30 = MADD(r30, x, v0); r31 = MADD(r31, x, v1); r32 = MADD(r32, x, v2);      \
        }                                                                                \
        if (blockedStore) {                                                              \
            if (flags & kKernelOverwrite) {                                              \
                VK_WIDE_BLOCKS(VK_STORE4)                                                \
            } else {                                                                     \
                VK_WIDE_BLOCKS(VK_ADD_STORE4)                                            \
            }                                                                            \
        } else if (flags & kKernelOverwrite) {                                           \
            VK_WIDE_ROWS(VK_STORE)                                                       \
        } else {                                                                         \
            VK_WIDE_ROWS(VK_ADD_STORE)                                                   \
        }                                                                                \
    }
// Plain store of the 4 x 24 result. The first digit of a register name is the row within the half,
// the second the block of 8 columns, so r21 lands at cp + 2 * ldc + 8. The name cp already
// includes the offset of H rows, which lets the same text serve rows 0..3 and rows 4..7. It
// expands inside VK_WIDE_HALF and relies on the names cp, ldc and r00..r32 there.
#define VK_WIDE_ROWS(OP)                                                                 \
    OP(cp, r00); OP(cp + 8, r01); OP(cp + 16, r02);                                      \
    OP(cp + ldc, r10); OP(cp + ldc + 8, r11); OP(cp + ldc + 16, r12);                    \
    OP(cp + 2 * ldc, r20); OP(cp + 2 * ldc + 8, r21); OP(cp + 2 * ldc + 16, r22);        \
    OP(cp + 3 * ldc, r30); OP(cp + 3 * ldc + 8, r31); OP(cp + 3 * ldc + 16, r32);

// Blocked store of the three 4 x 8 tiles: column j of a block takes the 4 rows at 8 j.
#define VK_WIDE_BLOCKS(OP)                                                               \
    VK_TILE4(cp, r00, r10, r20, r30, OP)                                                 \
    VK_TILE4(cp + 64, r01, r11, r21, r31, OP)                                            \
    VK_TILE4(cp + 128, r02, r12, r22, r32, OP)
// Transposes four rows of 8 columns into eight columns of 4 values. AVX unpack and shuffle work
// within each 128-bit lane, so u0 ends up with column 0 in its low lane and column 4 in its high
// lane, u1 with columns 1 and 5, and so on. That is why the low halves go to offsets 0..24 and the
// high halves to 32..56. Columns sit 8 floats apart but only 4 are written: the pass with H = 4
// starts 4 floats further on and fills the gaps, so storing 8 at a time would destroy the other
// half's results.
#define VK_TILE4(p, x0, x1, x2, x3, OP)                                                  \
    {                                                                                    \
        const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpackhi_ps(x0, x1);   \
        const __m256 t2 = _mm256_unpacklo_ps(x2, x3), t3 = _mm256_unpackhi_ps(x2, x3);   \
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE); \
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE); \
        OP((p), _mm256_castps256_ps128(u0)); OP((p) + 8, _mm256_castps256_ps128(u1));   \
        OP((p) + 16, _mm256_castps256_ps128(u2)); OP((p) + 24, _mm256_castps256_ps128(u3)); \
        OP((p) + 32, _mm256_extractf128_ps(u0, 1)); OP((p) + 40, _mm256_extractf128_ps(u1, 1)); \
        OP((p) + 48, _mm256_extractf128_ps(u2, 1)); OP((p) + 56, _mm256_extractf128_ps(u3, 1)); \
    }
// Four-float stores for VK_TILE4, passed in as OP so that one tile macro serves both overwriting
// and accumulating.
#define VK_STORE4(p, v) _mm_storeu_ps(p, v)
// Reads just the 4 floats it writes back, so the two halves of a blocked column can be accumulated
// one after the other without counting anything twice.
#define VK_ADD_STORE4(p, v) _mm_storeu_ps(p, _mm_add_ps(_mm_loadu_ps(p), v))

// Unaligned on purpose: the destination is the caller's output at any row and column, and with a
// row length of 5 floats, for example, the second row starts 20 bytes in. Only the packed B data
// is read with aligned loads.
#define VK_STORE(p, v) _mm256_storeu_ps(p, v)
// Adds to what earlier depth blocks left in the output. With a depth of 600 cut into blocks of
// 256, the product arrives as 256 + 256 + 88 steps; the first may overwrite, the other two must
// come through here or the earlier sums are lost. The argument p is expanded twice, so it must
// have no side effects.
#define VK_ADD_STORE(p, v) _mm256_storeu_ps(p, _mm256_add_ps(_mm256_loadu_ps(p), v))
// Writes the eight registers of a single block, step floats apart. In the plain layout c0..c7 are
// rows and step is ldc. In the blocked layout they have been transposed into columns by this point
// and step is 8, so the block fills 64 consecutive floats and ldc plays no part. All 8 rows and 8
// columns are written whatever n is, which is why panelLoop sends narrow or short plain panels
// through its edge buffer.
#define VK_STORE_ROWS(OP)                                                                \
    OP(cp, c0); OP(cp + step, c1); OP(cp + 2 * step, c2); OP(cp + 3 * step, c3);       \
    OP(cp + 4 * step, c4); OP(cp + 5 * step, c5); OP(cp + 6 * step, c6); OP(cp + 7 * step, c7);

// Separate multiply and add for processors without FMA. The product is rounded before the
// addition, so results can differ in the last bits from those of the FMA kernel; comparisons
// between machines need a tolerance.
#define VK_MUL_ADD(acc, x, y) _mm256_add_ps(acc, _mm256_mul_ps(x, y))
// The intrinsic computes x * y + acc with a single rounding and takes the accumulator last,
// whereas MADD takes it first; the reordering here keeps the shared body the same for both
// kernels.
#define VK_FMA(acc, x, y) _mm256_fmadd_ps(x, y, acc)

// Multiplies one packed 8-row panel of A by n columns of packed B over kb depth steps. A holds 8
// floats per step; B holds blocks of 8 columns, bStrideBytes apart. Every B block must start on a
// 32-byte boundary, as the aligned loads fault otherwise. For n = 40, blocks 0..2 go through the
// wide path and blocks 3 and 4 singly. For n = 20 there are three single blocks, and the last one
// writes columns 16..23, so the destination needs room up to the next multiple of 8. With n = 0
// nothing is written.
__attribute__((target("avx"))) void sgemmKernelsAvx(const float* a, const float* b,
                                                     size_t bStrideBytes, size_t n, int32_t flags,
                                                     size_t kb, float* c, size_t ldcBytes) {
    // The helper macros only have to be defined before this expansion, not before the body that
    // names them. Expanding the text here puts the intrinsics directly in a function with the
    // right target attribute; an ordinary helper would need its own attribute for each variant.
    VK_GEMM_KERNEL_BODY(VK_MUL_ADD)
}

// Has the same contract as the AVX kernel and differs only in MADD, so the two can be swapped
// behind one function pointer. It may be called only where the processor has FMA, since the
// instruction is illegal elsewhere; kernelChoice makes that test.
__attribute__((target("avx,fma"))) void sgemmKernelsFma(const float* a, const float* b,
                                                         size_t bStrideBytes, size_t n,
                                                         int32_t flags, size_t kb, float* c,
                                                         size_t ldcBytes) {
    VK_GEMM_KERNEL_BODY(VK_FMA)
}

#undef VK_GEMM_KERNEL_BODY
#undef VK_MUL_ADD
#undef VK_FMA
#undef VK_STORE
#undef VK_ADD_STORE
#undef VK_STORE_ROWS
#undef VK_WIDE_HALF
#undef VK_WIDE_ROWS
#undef VK_WIDE_BLOCKS
#undef VK_TILE4
#undef VK_STORE4
#undef VK_ADD_STORE4

namespace {

// Keeps the level and the pointer together so they can't disagree. The defaults stand for a
// processor without AVX: level 0 and no kernel, which gemmDriver rejects with a check before it
// does any work.
struct KernelChoice {
    int level = 0;
    GemmMicroKernel kernel = nullptr;
};

// Decides once, on the first call, and hands out the same object from then on. Initialization of a
// local static is thread-safe, so several threads may arrive here first at the same time. A change
// in the feature word after that call has no effect on the choice.
const KernelChoice& kernelChoice() {
    static const KernelChoice choice = [] {
        KernelChoice k;
        const uint32_t word = cachedCpuFeatureWord();
        if (word & kCpuFeatureAvx) {
            k.level = 1;
            k.kernel = sgemmKernelsAvx;
            // Tested only inside the AVX branch because the FMA kernel uses AVX instructions
            // throughout; an FMA bit without the AVX bit leaves the level at 0.
            if (word & kCpuFeatureFma) {
                k.level = 2;
                k.kernel = sgemmKernelsFma;
            }
        }
        return k;
    }();
    return choice;
}

}  // namespace

// Gives 0 without a usable kernel, 1 for AVX and 2 for AVX with FMA.
int gemmKernelLevel() { return kernelChoice().level; }

// Null when the processor lacks AVX, so callers must test the result before calling through it.
GemmMicroKernel gemmKernel() { return kernelChoice().kernel; }

}  // namespace velkora
