#include <algorithm>
#include <cstring>

#include "velkora/core/check.h"
#include "velkora/fastops/gemm.h"
#include "velkora/fastops/thread_pool.h"

namespace velkora {
namespace {

constexpr size_t kMaxDepthBlock = 256;
constexpr size_t kMaxColumnChunk = 128;
constexpr size_t kParallelThreshold = 1000000;  // multiply-adds
// Packets per worker: the pool hands them out as workers free up, so a worker that
// loses its core for a while holds back only a small part of the product.
constexpr size_t kPacketsPerWorker = 4;
constexpr size_t kMaxPackets = 256;

size_t roundUp8(size_t x) { return (x + 7) / 8 * 8; }

struct GemmJob {
    float* C;
    const MatrixBase* A;
    const MatrixBase* B;
    size_t M, N, K;
    size_t ldc;
    uint32_t options;
    size_t NB, KB, KBx, M8;
    const size_t* split;  // end of each packet's range
    size_t packets;
    bool rowSplit;
    const ResultProcessorBase* processor;
    GemmMicroKernel kernel;
};

// Runs the kernel on columns [c0, c1) of one chunk for every row panel of [m0, m1).
void panelLoop(const GemmJob& job, const float* a, const float* b, float* edge, size_t m0,
               size_t m1, size_t c0, size_t c1, size_t k0, size_t kb) {
    const bool blocked = job.options & kGemmBlockedOutput;
    const bool overwrite = k0 == 0 && (job.options & kGemmOverwriteFirstBlock);
    const size_t cols = c1 - c0;
    const bool last = k0 + kb >= job.K;
    const int32_t flags = (overwrite ? kKernelOverwrite : 0) | (blocked ? kKernelBlockedStore : 0);
    for (size_t r = m0; r < m1; r += 8) {
        const size_t P = std::min<size_t>(8, m1 - r);
        const float* ap = a + (r - m0) * kb;
        float* cp = job.C + r * job.ldc + (blocked ? 8 * c0 : c0);
        if ((!blocked && P < 8) || cols < 8) {
            // Partial panels go through the edge buffer so nothing outside M x N is written.
            job.kernel(ap, b, kb * 32, cols, kKernelOverwrite | (blocked ? kKernelBlockedStore : 0),
                       kb, edge, job.NB * sizeof(float));
            if (blocked) {
                if (overwrite) std::memcpy(cp, edge, cols * 8 * sizeof(float));
                else
                    for (size_t j = 0; j < cols * 8; ++j) cp[j] += edge[j];
            } else {
                for (size_t i = 0; i < P; ++i) {
                    float* row = cp + i * job.ldc;
                    const float* e = edge + i * job.NB;
                    if (overwrite) std::memcpy(row, e, cols * sizeof(float));
                    else
                        for (size_t j = 0; j < cols; ++j) row[j] += e[j];
                }
            }
        } else {
            job.kernel(ap, b, kb * 32, cols, flags, kb, cp, job.ldc * sizeof(float));
        }
        if (last && job.processor) job.processor->process(cp, job.ldc, r, P, c0, cols, blocked);
    }
}

void gemmWorker(void* argument) {
    const GemmJob& job = *static_cast<const GemmJob*>(argument);
    const int32_t index = currentJobIndex();
    const size_t i = (job.packets == 1 || index < 0) ? 0 : size_t(index);
    if (i >= job.packets) return;
    const size_t begin = i == 0 ? 0 : job.split[i - 1], end = job.split[i];
    const size_t m0 = job.rowSplit ? begin : 0, m1 = job.rowSplit ? end : job.M;
    const size_t n0 = job.rowSplit ? 0 : begin, n1 = job.rowSplit ? job.N : end;
    if (m0 >= m1 || n0 >= n1) return;

    // Each packet packs into its own thread's scratch.
    const size_t aFloats = job.KBx * (job.rowSplit ? roundUp8(m1 - m0) : job.M8);
    const size_t bFloats = job.KBx * roundUp8(job.NB);
    float* aOwn = static_cast<float*>(getThreadScratch((aFloats + bFloats + job.NB * 8) / 2 + 1));
    float* bOwn = aOwn + aFloats;
    float* edge = bOwn + bFloats;
    for (size_t k0 = 0; k0 < job.K; k0 += job.KB) {
        const size_t kb = std::min(job.KB, job.K - k0);
        float* a = aOwn;
        job.A->pack(&a, m0, m1, k0, kb);
        for (size_t n = n0; n < n1; n += job.NB) {
            const size_t nEnd = std::min(n + job.NB, n1);
            float* b = bOwn;
            job.B->pack(&b, n, nEnd, k0, kb);
            const size_t whole = (nEnd - n) / 8 * 8;
            if (whole) panelLoop(job, a, b, edge, m0, m1, n, n + whole, k0, kb);
            if (n + whole < nEnd) panelLoop(job, a, b + whole * kb, edge, m0, m1, n + whole, nEnd, k0, kb);
        }
    }
}

}  // namespace

void gemmDriver(float* C, const MatrixBase* weights, const MatrixBase* image, size_t ldc,
                uint32_t options, const ResultProcessorBase* processor,
                const ConvKernelBlocking* blocking) {
    VK_CHECK(weights != nullptr && image != nullptr);
    const size_t M = weights->count, N = image->count, K = weights->depth;
    if (M == 0 || N == 0 || K == 0) return;
    VK_CHECK_EQ(image->depth, K);
    const GemmMicroKernel kernel = gemmKernel();
    VK_CHECK(kernel != nullptr) << "no AVX on this processor";
    if (ldc == 0) ldc = N;

    const size_t K8 = roundUp8(K), M8 = roundUp8(M), N8 = roundUp8(N);
    size_t KB = std::min(kMaxDepthBlock, K8);
    size_t granule = 0;
    if (blocking) {
        granule = blocking->granule > 0 ? size_t(blocking->granule) : 0;
        if (blocking->blockLength > 0) KB = std::min(size_t(blocking->blockLength), K8);
        else if (granule) KB = std::min((KB + granule - 1) / granule * granule, K8);
    }
    size_t NB = std::min(kMaxColumnChunk, N8);
    const size_t KBx = KB + ((options & kGemmBlockedInput) ? granule : 0);

    const bool nested = onFastOpsWorker() || currentJobSize() > 0;
    const double work = double(M) * double(N) * double(K);
    size_t workers = (work > double(kParallelThreshold) && !nested) ? fastOpsWorkerCount() : 1;
    if (workers == 0) workers = 1;  // stopped pool: the caller computes alone
    const bool rowSplit = M >= N / 2;
    const size_t X = rowSplit ? M : N;
    size_t packets = workers > 1 ? std::min({workers * kPacketsPerWorker, X / 8, kMaxPackets}) : 1;
    if (packets == 0) packets = 1;
    if (packets > 1 && !rowSplit && packets * NB >= N)
        NB = std::min(NB, (N / packets) / 8 * 8 + 8);

    size_t split[kMaxPackets];
    for (size_t i = 0; i < packets; ++i)
        split[i] = std::min(X, roundUp8(X * (i + 1) / packets));
    split[packets - 1] = X;

    GemmJob job;
    job.C = C;
    job.A = weights;
    job.B = image;
    job.M = M;
    job.N = N;
    job.K = K;
    job.ldc = ldc;
    job.options = options;
    job.NB = NB;
    job.KB = KB;
    job.KBx = KBx;
    job.M8 = M8;
    job.split = split;
    job.packets = packets;
    job.rowSplit = rowSplit;
    job.processor = processor;
    job.kernel = kernel;
    runParallel(gemmWorker, &job, int64_t(packets));
}

}  // namespace velkora
