#pragma once
// A few helper threads that stay awake between short parallel loops. The simplifier
// updates a few dozen costs tens of thousands of times; waking the general pool's
// threads for each update costs more than the update, a spinning helper picks it up
// within a microsecond. Helpers that find no work for a while go to sleep.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

class SpinTeam {
public:
    explicit SpinTeam(int helpers);
    ~SpinTeam();
    SpinTeam(const SpinTeam&) = delete;
    SpinTeam& operator=(const SpinTeam&) = delete;

    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Runs body over [0, count) in chunks on the caller and the helpers, returns once
    // every chunk is done and rethrows the first exception a chunk raised. Which thread
    // runs a chunk varies, so the body must write disjoint places per index.
    void run(int count, const cv::ParallelLoopBody& body);

private:
    void helperLoop();
    // Claims and runs chunks of the job of the given generation until none is left.
    void work(uint32_t generation);

    struct Job {
        std::atomic<const cv::ParallelLoopBody*> body{nullptr};
        std::atomic<int> count{0}, chunk{1};
    };

    std::vector<std::thread> helpers_;
    // Generation in the high half, next unclaimed index in the low half: a helper that
    // arrives late claims nothing from a newer job by mistake.
    std::atomic<uint64_t> state_{0};
    // By generation parity: a job is written while a late helper may still be reading
    // the previous one's fields, and a claim only succeeds while its generation lasts.
    Job jobs_[2];
    std::atomic<int> done_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::exception_ptr error_;  // under mutex_
};

}  // namespace velkora
