#pragma once
// A few helper threads that stay awake between short parallel loops. The simplifier
// updates a few dozen costs tens of thousands of times; waking the general pool's
// threads for each update costs more than the update, a spinning helper picks it up
// within a microsecond. Every wait, for work or for a result, spins for a few tens of
// microseconds only and then sleeps: on a busy machine a spinning thread takes the core
// of the very thread it waits for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkora {

// One step of a spin wait: a pause that lets the core's other work go first.
inline void spinPause() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// How long a waiting thread spins before it sleeps: more than the gap between two
// updates of the simplifier, little next to a scheduler's time slice.
inline constexpr std::chrono::microseconds kSpinWait{50};

// A wait that spins for kSpinWait, then sleeps until woken. Wakers change what the
// waiters test first, then call wake.
class SpinWaiter {
public:
    // Returns once done() holds; calls spin() between tests while spinning (a pause, or
    // work of the waiter's own that may make done() hold).
    template <typename Done, typename Spin>
    void wait(const Done& done, const Spin& spin) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 1; !done(); ++k) {
            spin();
            if (k % 16 == 0 && std::chrono::steady_clock::now() - start > kSpinWait) {
                std::unique_lock<std::mutex> lock(mutex_);
                sleepers_.fetch_add(1);
                wake_.wait(lock, done);
                sleepers_.fetch_sub(1);
                return;
            }
        }
    }
    template <typename Done>
    void wait(const Done& done) {
        wait(done, spinPause);
    }
    void wake() {
        // Orders the waker's change before its look at the sleepers: a waiter either sees
        // the change before it sleeps or is seen here.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_relaxed) == 0) return;
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<int> sleepers_{0};
};

class SpinTeam {
public:
    explicit SpinTeam(int helpers);
    ~SpinTeam();
    SpinTeam(const SpinTeam&) = delete;
    SpinTeam& operator=(const SpinTeam&) = delete;

    int threads() const { return helperCount_ + 1; }
    int helpers() const { return helperCount_; }

    // Runs body over [0, count) on the caller and the helpers, returns once every index
    // is done and rethrows the first exception an index raised. Which thread runs an
    // index varies, so the body must write disjoint places per index.
    void run(int count, const cv::ParallelLoopBody& body);

    // The parts of run, for a caller with work of its own meanwhile. start hands [0,
    // count) to the helpers and returns: helper k runs k, k + helpers(), ... in turn, so
    // the indices end roughly in order. Without helpers it runs them all itself. The
    // body must outlive finish, which helps with the indices left, waits for all and
    // rethrows the first exception. helpOne runs one index nobody has taken, false when
    // none is left; failed tells that an index has thrown.
    void start(int count, const cv::ParallelLoopBody& body);
    bool helpOne();
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    void finish();

private:
    void helperLoop(int slice);
    // Runs one index of slice k of the job of that generation; false when the slice has
    // none left.
    bool runOne(uint32_t generation, int k);
    void record(std::exception_ptr error);

    // One per helper, on a line of its own: the next index of the helper's share of the
    // job, and the job's index count and body. A spinning helper watches its own slice,
    // so a new job costs it one line instead of lines all the helpers wait on; taking an
    // index from one's own share touches no line another thread is writing. next and
    // limit carry the generation in their high halves: a late helper takes no index of
    // a newer job, nor one past an older job's count. An index taken means its job has
    // not ended, so the slice's body is still that job's.
    struct alignas(64) Slice {
        std::atomic<uint64_t> next{0};
        std::atomic<uint64_t> limit{0};  // the count in the low half; limit and body are stored before next
        std::atomic<const cv::ParallelLoopBody*> body{nullptr};
    };

    std::vector<std::thread> helpers_;
    int helperCount_ = 0;
    std::unique_ptr<Slice[]> slices_;
    // The latest job's generation, for sleeping helpers and the caller.
    std::atomic<uint32_t> generation_{0};
    alignas(64) std::atomic<int> done_{0};
    int count_ = 0, callerDone_ = 0;  // the caller's
    std::atomic<bool> failed_{false};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::exception_ptr error_;  // under mutex_
    SpinWaiter progress_;       // woken when an index ends
};

}  // namespace velkora
