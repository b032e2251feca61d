/*
 * Checks the matrix product at three depths: sgemm against OpenBLAS where that is installed,
 * gemmDriver against a plain double-precision loop, and the micro-kernels against a scalar sum.
 * Driver tests supply their own operands, which pack the input, and result processors, which count
 * calls or record threads. Inputs come from fixed seeds, so a failing case can be repeated. The
 * engine is shared by the tests, so one that stops it must start it again.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef VELKORA_HAVE_OPENBLAS
#include <cblas.h>
#endif

#include "velkora/fastops/testing/fast_ops_environment.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/gemm.h"
#include "velkora/fastops/thread_pool.h"

namespace velkora {
namespace {

// Equal seeds give equal values. Callers use different seeds for A, B and C, so mixing up operands
// changes the result.
std::vector<float> randomValues(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

void expectNear(const std::vector<float>& ours, const std::vector<float>& ref, size_t K,
                const std::string& what) {
    ASSERT_EQ(ours.size(), ref.size());
    // The allowance grows with the square root of the depth, as rounding errors of random sign do:
    // K = 100 gives 2.1e-5, and K = 0 counts as 1. Multiplying it by 1 + |ref| makes it absolute
    // near zero and relative for large values.
    const float tol = 2e-6f * std::sqrt(float(std::max<size_t>(K, 1))) + 1e-6f;
    size_t bad = 0;
    // Stops after five bad elements to keep the log short. The negated comparison also catches
    // NaN, for which <= is false.
    for (size_t i = 0; i < ours.size() && bad < 5; ++i)
        if (!(std::fabs(ours[i] - ref[i]) <= tol * (1.f + std::fabs(ref[i])))) {
            ADD_FAILURE() << what << " element " << i << ": " << ours[i] << " vs " << ref[i];
            ++bad;
        }
}

#ifdef VELKORA_HAVE_OPENBLAS

// M, N and K are the sizes after transposition: op(A) is M x K, op(B) is K x N and C is M x N.
struct Shape {
    size_t M, N, K;
    bool transA, transB;
    float alpha, beta;
};

// Runs one shape with padded leading dimensions and checks every element of C,
// including the padding, which must not change.
void checkAgainstOpenBlas(const Shape& s) {
    // A transposed operand is stored the other way round, so its row length is its other size. M =
    // 33, N = 70, K = 513 with both transposed gives lda = 36, ldb = 518 and ldc = 72.
    const size_t lda = (s.transA ? s.M : s.K) + 3, ldb = (s.transB ? s.K : s.N) + 5,
                 ldc = s.N + 2;
    // The extra element keeps the vectors non-empty when a size is 0.
    const auto A = randomValues((s.transA ? s.K : s.M) * lda + 1, 1);
    const auto B = randomValues((s.transB ? s.N : s.K) * ldb + 1, 2);
    auto C = randomValues(s.M * ldc + 1, 3);
    // Both results start from the same values: beta then scales the same input, and padding that
    // sgemm leaves alone compares equal.
    auto ref = C;
    sgemm(s.transA, s.transB, s.M, s.N, s.K, s.alpha, A.data(), lda, B.data(), ldb, s.beta,
          C.data(), ldc);
    // With M or N at 0 the reference stays a copy of C, so sgemm must not write anything. K = 0
    // still goes to OpenBLAS, where only the scaling by beta remains.
    if (s.M && s.N)
        cblas_sgemm(CblasRowMajor, s.transA ? CblasTrans : CblasNoTrans,
                    s.transB ? CblasTrans : CblasNoTrans, int(s.M), int(s.N), int(s.K), s.alpha,
                    A.data(), int(lda), B.data(), int(ldb), s.beta, ref.data(), int(ldc));
    expectNear(C, ref, s.K,
               "M=" + std::to_string(s.M) + " N=" + std::to_string(s.N) + " K=" +
                   std::to_string(s.K) + " tA=" + std::to_string(s.transA) +
                   " tB=" + std::to_string(s.transB) + " alpha=" + std::to_string(s.alpha) +
                   " beta=" + std::to_string(s.beta));
}

TEST(Gemm, MatchesOpenBlasOnOddShapes) {
    // 7, 8 and 9 lie around the panel width of eight; 0 and 1 cover the degenerate sizes.
    const size_t sizes[] = {0, 1, 7, 8, 9, 64, 257};
    int variant = 0;
    for (size_t M : sizes)
        for (size_t N : sizes)
            for (size_t K : sizes) {
                // Cycle transposes and alpha/beta over the shapes instead of multiplying them.
                const int v = variant++;
                // v = 5 gives transA without transB, alpha 2 and beta 1. The transposes repeat
                // every 4 shapes and alpha/beta every 9, so 36 shapes in a row meet each
                // combination once.
                const float alphas[] = {1.f, -0.5f, 2.f};
                const float betas[] = {0.f, 1.f, 0.75f};
                checkAgainstOpenBlas({M, N, K, (v & 1) != 0, (v & 2) != 0, alphas[v % 3],
                                      betas[(v / 3) % 3]});
            }
}

TEST(Gemm, MatchesOpenBlasOnDeepAndThresholdShapes) {
    const Shape shapes[] = {
        {16, 24, 600, false, false, 1.f, 0.f},    // several depth blocks
        {33, 70, 513, true, true, 1.f, 1.f},      // depth blocks that add, ragged edges
        {100, 100, 100, false, false, 1.f, 0.f},  // exactly the threshold: one thread
        {101, 100, 100, false, true, 1.f, 0.f},   // just above: row split
        {9, 1200, 93, true, false, 1.f, 0.f},     // column split
        {64, 4096, 27, false, false, 1.f, 0.5f},  // thin, column split with ragged chunks
        {300, 77, 260, false, false, -1.f, 0.f},  // row split, partial last panel
    };
    for (const Shape& s : shapes) checkAgainstOpenBlas(s);
}

TEST(Gemm, GivesTheSameResultInsideAJob) {
    struct Args {
        std::vector<float> A, B, C;
    } args{randomValues(200 * 300, 4), randomValues(300 * 120, 5), std::vector<float>(200 * 120)};
    std::vector<float> outside(200 * 120);
    sgemm(false, false, 200, 120, 300, 1.f, args.A.data(), 300, args.B.data(), 120, 0.f,
          outside.data(), 120);
    // Four packets are posted but only packet 0 multiplies. sgemm is thus called from within a
    // running job, and no two packets write C.
    auto body = [](void* p) {
        auto& a = *static_cast<Args*>(p);
        if (currentJobIndex() == 0)
            sgemm(false, false, 200, 120, 300, 1.f, a.A.data(), 300, a.B.data(), 120, 0.f,
                  a.C.data(), 120);
    };
    runParallel(body, &args, 4);
    // Compared exactly, not within a tolerance: where the product is started from must not change
    // even the last bit.
    EXPECT_EQ(args.C, outside);

    std::vector<float> ref(200 * 120);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 200, 120, 300, 1.f, args.A.data(),
                300, args.B.data(), 120, 0.f, ref.data(), 120);
    expectNear(outside, ref, 300, "inside a job");
}

TEST(Gemm, StoppedEngineComputesOnTheCallingThread) {
    stopFastOps(FastOpsEnvironment::state());
    const Shape s{120, 130, 140, false, false, 1.f, 0.f};  // above the parallel threshold
    checkAgainstOpenBlas(s);
    startFastOps(resetFastOpsState(FastOpsEnvironment::state()), false);
    // The same shape runs once more on the restarted engine, which also stays up for later tests.
    checkAgainstOpenBlas(s);
}

#else

TEST(Gemm, MatchesOpenBlas) {
    testing::expectJudgeUnlessLocal("OpenBLAS (libopenblas-dev)");
    GTEST_SKIP() << "OpenBLAS is not installed";
}

#endif  // VELKORA_HAVE_OPENBLAS

// A plain M x K or K x N matrix packed the slow, obvious way.
class TestOperand : public MatrixBase {
public:
    // count is the number of rows of A or columns of B, and depth is K. rows says how the values
    // lie: true for a row-major M x K matrix, false for a row-major K x N one.
    TestOperand(const std::vector<float>& values, size_t count, size_t depth, bool rows)
        : MatrixBase(count, depth), v_(values), rows_(rows) {}
    // Writes panels of eight indices, and within a panel eight neighbouring values for each depth
    // step. For first = 0 and end = 13 the second panel holds indices 8 to 12 followed by three
    // zeros at each step. Only the local pointer moves; the caller's stays where it was.
    void pack(float** destination, size_t first, size_t end, size_t k0, size_t kb) const override {
        float* d = *destination;
        for (size_t p = first; p < end; p += 8)
            for (size_t k = 0; k < kb; ++k)
                for (size_t j = 0; j < 8; ++j, ++d) {
                    const size_t i = p + j;
                    *d = i >= end ? 0.f : rows_ ? v_[i * depth + k0 + k] : v_[(k0 + k) * count + i];
                }
    }

private:
    // Held by reference, so the vector must outlive the operand.
    const std::vector<float>& v_;
    bool rows_;
};

// Adds 1 to its block: an element reached twice, or before the last depth block, shows.
class PlusOne : public ResultProcessorBase {
public:
    // A blocked panel is contiguous with eight floats per column, so its filler rows get the 1 as
    // well. A plain block touches only the given rows and columns, stepping by ldc.
    void process(float* block, size_t ldc, size_t firstRow, size_t rows, size_t firstColumn,
                 size_t columns, int32_t blocked) const override {
        calls++;
        if (blocked) {
            for (size_t j = 0; j < columns * 8; ++j) block[j] += 1.f;
        } else {
            for (size_t i = 0; i < rows; ++i)
                for (size_t j = 0; j < columns; ++j) block[i * ldc + j] += 1.f;
        }
    }
    // Atomic because workers may finish blocks at the same time, and mutable because process is
    // const.
    mutable std::atomic<int> calls{0};
};

std::vector<double> plainProduct(const std::vector<float>& A, const std::vector<float>& B,
                                 size_t M, size_t N, size_t K) {
    // Summed in double, so the rounding of the reference is negligible next to the float result
    // under test.
    std::vector<double> C(M * N, 0.0);
    for (size_t m = 0; m < M; ++m)
        for (size_t k = 0; k < K; ++k)
            for (size_t n = 0; n < N; ++n) C[m * N + n] += double(A[m * K + k]) * B[k * N + n];
    return C;
}

TEST(GemmDriver, PlainAndBlockedOutputWithProcessorAfterTheLastBlock) {
    struct Case {
        size_t M, N, K;
        bool blocked;
    };
    const Case cases[] = {{13, 21, 300, false}, {13, 21, 300, true}, {8, 8, 8, true},
                          {5, 3, 7, true},      {40, 130, 1000, true}, {130, 40, 1000, false}};
    for (const Case& c : cases) {
        const auto A = randomValues(c.M * c.K, 6), B = randomValues(c.K * c.N, 7);
        const TestOperand a(A, c.M, c.K, true), b(B, c.N, c.K, false);
        // Blocked output stores whole panels of eight rows: M = 13 takes 16.
        const size_t M8 = (c.M + 7) / 8 * 8;
        const float sentinel = 12345.f;
        // C starts out full of the sentinel. If the first depth block added instead of
        // overwriting, 12345 would show up in the results; the 16 spare elements reveal writes
        // past the end.
        std::vector<float> C((c.blocked ? M8 : c.M) * c.N + 16, sentinel);
        PlusOne plusOne;
        gemmDriver(C.data(), &a, &b, 0,
                   kGemmOverwriteFirstBlock | (c.blocked ? kGemmBlockedOutput : 0), &plusOne,
                   nullptr);
        const auto ref = plainProduct(A, B, c.M, c.N, c.K);
        const float tol = 2e-6f * std::sqrt(float(c.K)) * 4;
        for (size_t m = 0; m < c.M; ++m)
            for (size_t n = 0; n < c.N; ++n) {
                // Blocked storage keeps eight rows of a column together. With N = 21, row 10 and
                // column 3 lie at 8 * 21 + 8 * 3 + 2 = 194; in the plain layout they lie at 10 *
                // 21 + 3 = 213.
                const size_t at = c.blocked ? (m - m % 8) * c.N + 8 * n + m % 8 : m * c.N + n;
                ASSERT_NEAR(C[at], ref[m * c.N + n] + 1.0, tol)
                    << c.M << "x" << c.N << "x" << c.K << " blocked " << c.blocked << " at " << m
                    << "," << n;
            }
        // Filler rows of a blocked panel are written (zero products plus the processor's 1).
        if (c.blocked && c.M % 8) {
            // This is the last row of the last panel in column 0: for M = 13 and N = 21 it is
            // index 175, which belongs to filler row 15.
            EXPECT_FLOAT_EQ(C[(M8 - 8) * c.N + 7], 1.f);
        }
        for (size_t i = (c.blocked ? M8 : c.M) * c.N; i < C.size(); ++i)
            ASSERT_EQ(C[i], sentinel) << "written past C";
        EXPECT_GT(plusOne.calls.load(), 0);
    }
}

// Records which threads finish blocks.
class ThreadRecorder : public ResultProcessorBase {
public:
    void process(float*, size_t, size_t, size_t, size_t, size_t, int32_t) const override {
        // Blocks may finish on several workers at once, and a std::set cannot take concurrent
        // inserts.
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
    mutable std::mutex mutex;
    mutable std::set<std::thread::id> threads;
};

TEST(GemmDriver, SpreadsOnlyProductsAboveAMillionMultiplyAdds) {
    // With a single worker, spreading could not be told apart from running on one thread.
    ASSERT_GT(fastOpsWorkerCount(), 1u);
    // A has room for 104 rows; the case with 100 rows reads only the beginning of it.
    const auto A = randomValues(104 * 100, 1), B = randomValues(100 * 100, 2);
    struct Case {
        size_t M;
        bool spread;
    };
    for (const Case& c : {Case{100, false}, Case{104, true}}) {  // 1,000,000 and 1,040,000
        const TestOperand a(A, c.M, 100, true), b(B, 100, 100, false);
        std::vector<float> C(c.M * 100);
        ThreadRecorder r;
        gemmDriver(C.data(), &a, &b, 0, kGemmOverwriteFirstBlock, &r, nullptr);
        // Posted jobs run on the workers while the caller waits.
        const bool onCaller = r.threads.count(std::this_thread::get_id()) > 0;
        EXPECT_EQ(onCaller, !c.spread) << c.M;
        if (!c.spread) {
            EXPECT_EQ(r.threads.size(), 1u);
        }
    }
}

// The first call has no rows, the second no depth. Even with the overwrite flag, a depth of 0 must
// not zero C, and the processor must not be called.
TEST(GemmDriver, EmptyProductLeavesCUntouched) {
    const std::vector<float> none;
    const std::vector<float> some = randomValues(64, 8);
    std::vector<float> C(64, 7.f);
    PlusOne p;
    const TestOperand a0(none, 0, 8, true), b8(some, 8, 8, false);
    const TestOperand a8(some, 8, 0, true), b0(none, 8, 0, false);
    gemmDriver(C.data(), &a0, &b8, 0, kGemmOverwriteFirstBlock, &p, nullptr);
    gemmDriver(C.data(), &a8, &b0, 0, kGemmOverwriteFirstBlock, &p, nullptr);
    EXPECT_EQ(C, std::vector<float>(64, 7.f));
    EXPECT_EQ(p.calls.load(), 0);
}

// The two micro-kernels against a scalar loop: store and add, plain and blocked.
TEST(GemmKernels, AvxAndFmaMatchAScalarProduct) {
    if (!(cachedCpuFeatureWord() & kCpuFeatureAvx)) GTEST_SKIP() << "no AVX";
    std::vector<std::pair<const char*, GemmMicroKernel>> kernels = {{"avx", sgemmKernelsAvx}};
    if (probeCpu().fma) kernels.push_back({"fma", sgemmKernelsFma});
    for (const auto& [name, kernel] : kernels)
        for (size_t kb : {1, 7, 8, 9, 17})
            for (size_t n : {3, 8, 24, 40})  // plain 24 and 40 take the three-block path
                for (int32_t flags : {0, kKernelOverwrite, kKernelBlockedStore,
                                      kKernelOverwrite | kKernelBlockedStore}) {
                    // The kernel works in whole blocks of eight columns, so n = 3 still fills
                    // eight, and all eight are checked.
                    const size_t blocks = (n + 7) / 8;
                    const auto a = randomValues(8 * kb, 9);
                    // The eight spare floats leave room to move b up to a 32-byte boundary, which
                    // takes at most seven steps.
                    std::vector<float, std::allocator<float>> bStore(blocks * 8 * kb + 8);
                    float* b = bStore.data();
                    while (reinterpret_cast<uintptr_t>(b) % 32) ++b;
                    const auto bv = randomValues(blocks * 8 * kb, 10);
                    std::copy(bv.begin(), bv.end(), b);
                    const size_t ldc = blocks * 8 + 3;
                    // Large enough for either layout: eight rows of ldc floats, or 64 floats per
                    // block.
                    const auto c0 = randomValues(8 * std::max(ldc, blocks * 64), 11);
                    auto c = c0;
                    // Both strides are in bytes: a packed B block takes 32 bytes per depth step,
                    // so kb = 9 gives 288, and a row of C takes ldc * 4.
                    kernel(a.data(), b, kb * 32, n, flags, kb, c.data(), ldc * 4);
                    for (size_t blk = 0; blk < blocks; ++blk)
                        for (size_t i = 0; i < 8; ++i)
                            for (size_t j = 0; j < 8; ++j) {
                                double p = 0;
                                for (size_t k = 0; k < kb; ++k)
                                    p += double(a[8 * k + i]) * b[blk * 8 * kb + 8 * k + j];
                                // A blocked store writes one 8 x 8 tile per block, column by
                                // column. For n = 24, block 1, row 2 and column 3 lie at 64 + 24 +
                                // 2 = 90; the plain layout with ldc = 27 puts them at 54 + 8 + 3 =
                                // 65.
                                const size_t at = (flags & kKernelBlockedStore)
                                                      ? 64 * blk + 8 * j + i
                                                      : i * ldc + 8 * blk + j;
                                const double want = (flags & kKernelOverwrite) ? p : c0[at] + p;
                                ASSERT_NEAR(c[at], want, 1e-5)
                                    << name << " kb " << kb << " n " << n << " flags " << flags;
                            }
                }
}

TEST(GemmKernels, LevelFollowsTheProcessor) {
    const CpuInfo info = probeCpu();
    // Level 0 means no AVX, whatever FMA says; 1 is AVX alone and 2 is AVX with FMA. A kernel
    // pointer exists from level 1 upwards.
    EXPECT_EQ(gemmKernelLevel(), !info.avx ? 0 : info.fma ? 2 : 1);
    EXPECT_EQ(gemmKernel() != nullptr, info.avx);
}

}  // namespace
}  // namespace velkora
