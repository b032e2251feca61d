// GFLOP/s of our GEMM and of OpenBLAS on the network runtime's shapes, one thread
// and all cores, measured in the same run.
#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "bench_timer.h"
#include "velkora/fastops/gemm.h"
#include "velkora/fastops/thread_pool.h"

// OpenBLAS keeps its own thread count, separate from our engine's, so main sets it through this
// call in each pass.
extern "C" void openblas_set_num_threads(int);

namespace {

template <typename F>
double bestSeconds(F&& run) {
    return velkora::bench::bestSecondsWithin(20, 4, 2.0, run);
}

}  // namespace

int main() {
    struct Shape {
        int M, K, N;
    };
    // A is M x K, B is K x N and C is M x N. The largest B here, 576 x 65536, takes about 151 MB.
    const Shape shapes[] = {{64, 576, 65536}, {256, 2304, 1024}, {8, 27, 262144}, {512, 4608, 256}};
    const int cores = int(std::thread::hardware_concurrency());
    velkora::FastOpsScopeState scope;
    for (const bool allCores : {false, true}) {
        // Runs in the second pass only. The one-thread figures must be taken before it, since the
        // engine stays started until the end of main.
        if (allCores) velkora::startFastOps(velkora::resetFastOpsState(scope), false);
        openblas_set_num_threads(allCores ? cores : 1);
        for (const Shape& s : shapes) {
            // Seeded anew for each shape, so both passes multiply the same matrices.
            std::mt19937 rng(1);
            std::uniform_real_distribution<float> d(-1.f, 1.f);
            std::vector<float> A(size_t(s.M) * s.K), B(size_t(s.K) * s.N), C(size_t(s.M) * s.N);
            for (float& x : A) x = d(rng);
            for (float& x : B) x = d(rng);
            // Each of the M x N results takes K multiplications and K additions. For 64 x 576 x
            // 65536 that is about 4.83e9 operations, so a best time of 0.1 s prints 48.3 GFLOP/s.
            const double flops = 2.0 * s.M * s.N * s.K;
            const double ours = bestSeconds([&] {
                // With beta 0 the product replaces C instead of adding to it, so repeated runs and
                // both libraries can share one output buffer.
                velkora::sgemm(false, false, s.M, s.N, s.K, 1.f, A.data(), s.K, B.data(), s.N, 0.f,
                               C.data(), s.N);
            });
            const double ref = bestSeconds([&] {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, s.M, s.N, s.K, 1.f, A.data(),
                            s.K, B.data(), s.N, 0.f, C.data(), s.N);
            });
            std::printf("sgemm M=%d K=%d N=%d %s: ours %.1f GFLOP/s, OpenBLAS %.1f GFLOP/s, ratio %.2f\n",
                        s.M, s.K, s.N,
                        allCores ? (std::to_string(velkora::fastOpsWorkerCount()) + " threads").c_str()
                                 : "1 thread",
                        flops / ours * 1e-9, flops / ref * 1e-9, ref / ours);
            std::fflush(stdout);
        }
    }
    velkora::stopFastOps(scope);
    return 0;
}
