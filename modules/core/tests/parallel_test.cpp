#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velkora/core/parallel.h"

namespace velkora {
namespace {

// The pipeline's worker thread runs loops while the main thread lowers and restores
// the thread count around its inferences: no loop may hang or lose a stripe.
TEST(Core_Parallel, ThreadCountChangesNeverStopAnotherThreadsLoop) {
    const int previous = cv::getNumThreads();
    std::vector<int> values(4096);
    std::iota(values.begin(), values.end(), 0);
    const long long expected = 4095LL * 4096 / 2;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        for (int round = 0; round < 3000; ++round) {
            std::vector<long long> sums(64, 0);
            parallelFor(cv::Range(0, 64), [&](const cv::Range& r) {
                for (int s = r.start; s < r.end; ++s)
                    for (int i = s * 64; i < (s + 1) * 64; ++i) sums[s] += values[i];
            });
            if (std::accumulate(sums.begin(), sums.end(), 0LL) != expected) ++wrong;
        }
        done = true;
    });
    while (!done) {
        const ScopedCvThreads one(1);
        std::vector<long long> sums(8, 0);
        cv::parallel_for_(cv::Range(0, 8), [&](const cv::Range& r) {
            for (int s = r.start; s < r.end; ++s) sums[s] = s;
        });
    }
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cv::getNumThreads(), previous);
}

}  // namespace
}  // namespace velkora
