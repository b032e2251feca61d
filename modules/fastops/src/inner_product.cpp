/*
 * Multiplies a row-major matrix of unsigned 8-bit codes by a float vector, giving one float per
 * row. The entry point gathers its arguments in a job, picks a worker count and hands the job to
 * the thread pool. Each worker derives its row range from its index and writes only those entries
 * of y, so the workers need no lock. A zero len still writes every row, as 0.
 */
#include "velkora/fastops/inner_product.h"

#include <smmintrin.h>

#include <algorithm>

#include "velkora/fastops/thread_pool.h"

namespace velkora {
namespace {

constexpr size_t kParallelFrom = 1000000;

struct InnerProductJob {
    float* y;
    const uint8_t* weights;
    const float* x;
    size_t rows, len, workers;
};

__attribute__((target("sse4.1"))) inline __m128 codes4(const uint8_t* p) {
    int32_t v;
    // Reads exactly four codes and asks for no alignment, so the load ends at p + 3.
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

__attribute__((target("sse4.1"))) inline float sumLanes(__m128 v) {
    // Adds the upper pair to the lower pair, then lane 1 to lane 0: 1, 2, 3, 4 gives 4 and 6, then
    // 10.
    v = _mm_add_ps(v, _mm_movehl_ps(v, v));
    v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 1));
    return _mm_cvtss_f32(v);
}

__attribute__((target("sse4.1"))) void rowsSse(const InnerProductJob& job, size_t r0, size_t r1) {
    const size_t len = job.len;
    const float* x = job.x;
    size_t r = r0;
    for (; r + 4 <= r1; r += 4) {
        const uint8_t* w = job.weights + r * len;
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        size_t j = 0;
        for (; j + 4 <= len; j += 4) {
            const __m128 xv = _mm_loadu_ps(x + j);
            s0 = _mm_add_ps(s0, _mm_mul_ps(codes4(w + j), xv));
            s1 = _mm_add_ps(s1, _mm_mul_ps(codes4(w + len + j), xv));
            s2 = _mm_add_ps(s2, _mm_mul_ps(codes4(w + 2 * len + j), xv));
            s3 = _mm_add_ps(s3, _mm_mul_ps(codes4(w + 3 * len + j), xv));
        }
        float t[4] = {sumLanes(s0), sumLanes(s1), sumLanes(s2), sumLanes(s3)};
        // The last len % 4 columns are added in scalar form, since a vector load there would run
        // past the end of the row and of x.
        for (; j < len; ++j)
            for (int i = 0; i < 4; ++i) t[i] += float(w[i * len + j]) * x[j];
        for (int i = 0; i < 4; ++i) job.y[r + i] = t[i];
    }
    for (; r < r1; ++r) {
        const uint8_t* w = job.weights + r * len;
        __m128 a = _mm_setzero_ps(), b = a;
        size_t j = 0;
        for (; j + 8 <= len; j += 8) {
            a = _mm_add_ps(a, _mm_mul_ps(codes4(w + j), _mm_loadu_ps(x + j)));
            b = _mm_add_ps(b, _mm_mul_ps(codes4(w + j + 4), _mm_loadu_ps(x + j + 4)));
        }
        for (; j + 4 <= len; j += 4) a = _mm_add_ps(a, _mm_mul_ps(codes4(w + j), _mm_loadu_ps(x + j)));
        float t = sumLanes(_mm_add_ps(a, b));
        for (; j < len; ++j) t += float(w[j]) * x[j];
        job.y[r] = t;
    }
}

void rowsPlain(const InnerProductJob& job, size_t r0, size_t r1) {
    for (size_t r = r0; r < r1; ++r) {
        const uint8_t* w = job.weights + r * job.len;
        float t = 0.f;
        for (size_t j = 0; j < job.len; ++j) t += float(w[j]) * job.x[j];
        job.y[r] = t;
    }
}

// Starts are rounded up to a multiple of 8, so rows fall into the same groups of four for any
// worker count. That keeps results independent of the split, because the four-row and one-row
// loops add in different orders and may round differently. For example, 100 rows over 3 workers
// are cut at 40 and 72.
size_t rangeStart(size_t rows, size_t i, size_t workers) {
    return std::min(rows, (rows * i / workers + 7) / 8 * 8);
}

void innerProductWorker(void* argument) {
    const InnerProductJob& job = *static_cast<const InnerProductJob*>(argument);
    const int32_t index = currentJobIndex();
    // A nested call runs with one worker, which must take the whole range whatever index the
    // enclosing job reports.
    const size_t i = (job.workers == 1 || index < 0) ? 0 : size_t(index);
    const size_t r0 = rangeStart(job.rows, i, job.workers);
    const size_t r1 = i + 1 >= job.workers ? job.rows : rangeStart(job.rows, i + 1, job.workers);
    if (r0 >= r1) return;
    static const bool sse41 = __builtin_cpu_supports("sse4.1");
    if (sse41) rowsSse(job, r0, r1);
    else rowsPlain(job, r0, r1);
}

}  // namespace

void fastInnerProductU8(float* y, const uint8_t* weights, const float* x, size_t rows, size_t len) {
    if (rows == 0) return;
    const bool nested = onFastOpsWorker() || currentJobSize() > 0;
    size_t workers = 1;
    // The size is compared in double so that a huge rows * len cannot wrap. Each worker needs a
    // started group of 8 rows, so 20 rows get at most 3 workers.
    if (!nested && double(rows) * double(len) >= double(kParallelFrom))
        workers = std::max<size_t>(1, std::min(fastOpsWorkerCount(), (rows + 7) / 8));
    InnerProductJob job{y, weights, x, rows, len, workers};
    runParallel(innerProductWorker, &job, int64_t(workers));
}

}  // namespace velkora
