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
constexpr double kPackCost = 6;

size_t roundUp8(size_t x) { return (x + 7) / 8 * 8; }

struct GemmJob {
    float* C;
    const MatrixBase* A;
    const MatrixBase* B;
    size_t M, N, K;
    size_t ldc;
    uint32_t options;
    size_t NB, KB, KBx, M8;
    // Packets tile the product: packet i takes row part i / colParts and column part
    // i % colParts; each array holds the end of every part.
    const size_t* rowEnd;
    const size_t* colEnd;
    size_t rowParts, colParts;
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
    const size_t i = (job.rowParts * job.colParts == 1 || index < 0) ? 0 : size_t(index);
    if (i >= job.rowParts * job.colParts) return;
    const size_t ri = i / job.colParts, ci = i % job.colParts;
    const size_t m0 = ri == 0 ? 0 : job.rowEnd[ri - 1], m1 = job.rowEnd[ri];
    const size_t n0 = ci == 0 ? 0 : job.colEnd[ci - 1], n1 = job.colEnd[ci];
    if (m0 >= m1 || n0 >= n1) return;

    // Each packet packs into its own thread's scratch.
    const size_t aFloats = job.KBx * roundUp8(m1 - m0);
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
    size_t packets = workers > 1 ? std::min({workers * kPacketsPerWorker, M8 / 8 * (N8 / 8), kMaxPackets}) : 1;
    if (packets == 0) packets = 1;
    // Tiles as square as the packet count allows: every packet packs its rows of A and
    // its columns of B once per depth block, so thin tiles pack more than they multiply.
    // A packed value costs about as much as kPackCost multiply-adds.
    size_t rowParts = 1, colParts = packets;
    double bestCost = -1;
    for (size_t r = 1; r <= packets; ++r) {
        const size_t c = packets / r;
        if (r > M8 / 8 || c > N8 / 8) continue;
        const double packing = kPackCost * (double(M) / double(r) + double(N) / double(c));
        const double cost = packing + double(M) * double(N) / double(r * c);
        if (bestCost < 0 || cost < bestCost) bestCost = cost, rowParts = r, colParts = c;
    }
    if (colParts > 1 && colParts * NB >= N) NB = std::min(NB, (N / colParts) / 8 * 8 + 8);

    size_t rowEnd[kMaxPackets], colEnd[kMaxPackets];
    auto cut = [](size_t* end, size_t parts, size_t X) {
        for (size_t i = 0; i < parts; ++i) end[i] = std::min(X, roundUp8(X * (i + 1) / parts));
        end[parts - 1] = X;
    };
    cut(rowEnd, rowParts, M);
    cut(colEnd, colParts, N);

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
    job.rowEnd = rowEnd;
    job.colEnd = colEnd;
    job.rowParts = rowParts;
    job.colParts = colParts;
    job.processor = processor;
    job.kernel = kernel;
    runParallel(gemmWorker, &job, int64_t(rowParts * colParts));
}

}  // namespace velkora
