#pragma once
// A few helper threads that stay awake between short parallel loops. The simplifier
// updates a few dozen costs tens of thousands of times; waking the general pool's
// threads for each update costs more than the update, a spinning helper picks it up
// within a microsecond. Helpers that find no work for a while go to sleep.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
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

    int threads() const { return threads_; }

    // Runs body over [0, count) on the caller and the helpers, returns once every index
    // is done and rethrows the first exception an index raised. Which thread runs an
    // index varies, so the body must write disjoint places per index.
    void run(int count, const cv::ParallelLoopBody& body);

private:
    void helperLoop(int self);
    // Runs indices of the job of the given generation until none is left: those of
    // its own slice first, then those left in the others'.
    void work(uint64_t state, int self);

    // One per thread, on a line of its own: the next index of the thread's share of the
    // job, generation in the high half. Taking an index from one's own share touches no
    // line another thread is writing; a thread that finds its share taken helps with the
    // others'. The generation keeps a late helper from taking an index of a newer job.
    struct alignas(64) Slice {
        std::atomic<uint64_t> next{0};
    };

    std::vector<std::thread> helpers_;
    int threads_ = 1;
    std::unique_ptr<Slice[]> slices_;
    // Generation in the high half, the job's index count in the low half.
    std::atomic<uint64_t> state_{0};
    // By generation parity: an index of a job is only taken while the job lasts, and the
    // job two generations on is only set up once this one has ended.
    std::atomic<const cv::ParallelLoopBody*> bodies_[2] = {};
    alignas(64) std::atomic<int> done_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::exception_ptr error_;  // under mutex_
};

}  // namespace velkora
