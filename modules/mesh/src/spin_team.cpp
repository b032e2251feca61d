#include "velkora/mesh/spin_team.h"

#include <algorithm>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velkora/core/check.h"

namespace velkora {
namespace {

// Long enough to bridge the gap between two updates, short enough not to hold cores
// once the caller moves on to other work.
constexpr auto kSpinTime = std::chrono::milliseconds(2);
// Chunks per thread: small enough that a slow chunk does not hold up the others.
constexpr int kChunksPerThread = 4;
inline void pause() {
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

uint32_t generationOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
uint32_t indexOf(uint64_t state) { return static_cast<uint32_t>(state); }

}  // namespace

SpinTeam::SpinTeam(int helpers) {
    VK_CHECK_GE(helpers, 0);
    helpers_.reserve(helpers);
    try {
        for (int k = 0; k < helpers; ++k) helpers_.emplace_back([this] { helperLoop(); });
    } catch (...) {
        // Fewer helpers than asked is still a working team.
    }
}

SpinTeam::~SpinTeam() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_all();
    for (auto& t : helpers_) t.join();
}

void SpinTeam::run(int count, const cv::ParallelLoopBody& body) {
    if (count <= 0) return;
    if (helpers_.empty()) {
        body(cv::Range(0, count));
        return;
    }
    const uint32_t generation = generationOf(state_.load(std::memory_order_relaxed)) + 1;
    Job& job = jobs_[generation & 1];
    done_.store(0, std::memory_order_relaxed);
    job.body.store(&body, std::memory_order_relaxed);
    job.count.store(count, std::memory_order_relaxed);
    job.chunk.store(std::max(1, count / (threads() * kChunksPerThread)), std::memory_order_relaxed);
    state_.store(uint64_t(generation) << 32);  // publishes the job's fields
    if (sleepers_.load() > 0) {
        // A helper between its last look at the state and its wait holds the mutex.
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }
    work(generation);
    // A helper that lost its core in the middle of a chunk holds the caller up until it
    // gets one back. Running alone after such a wait was tried: on a loaded machine the
    // caller alone was slower still than a team that waits now and then.
    while (done_.load(std::memory_order_acquire) < count) pause();

    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(error, error_);
    }
    if (error) std::rethrow_exception(error);
}

void SpinTeam::work(uint32_t generation) {
    const Job& job = jobs_[generation & 1];
    uint64_t state = state_.load(std::memory_order_acquire);
    for (;;) {
        if (generationOf(state) != generation) return;
        const int start = static_cast<int>(indexOf(state));
        const int count = job.count.load(std::memory_order_relaxed);
        if (start >= count) return;
        const int end = std::min(count, start + job.chunk.load(std::memory_order_relaxed));
        const cv::ParallelLoopBody* body = job.body.load(std::memory_order_relaxed);
        // The fields above may already belong to the job two generations on, but that
        // one is only written once this generation has ended, so the claim then fails.
        if (!state_.compare_exchange_weak(state, state + uint64_t(end - start), std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            continue;
        try {
            (*body)(cv::Range(start, end));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
        done_.fetch_add(end - start, std::memory_order_release);
        state = state_.load(std::memory_order_acquire);
    }
}

void SpinTeam::helperLoop() {
    uint32_t seen = 0;
    for (;;) {
        uint32_t generation = generationOf(state_.load(std::memory_order_acquire));
        auto spinStart = std::chrono::steady_clock::now();
        for (int k = 1; generation == seen && !stop_.load(std::memory_order_relaxed); ++k) {
            pause();
            generation = generationOf(state_.load(std::memory_order_acquire));
            if (k % 256 == 0 && std::chrono::steady_clock::now() - spinStart > kSpinTime) {
                std::unique_lock<std::mutex> lock(mutex_);
                sleepers_.fetch_add(1);
                wake_.wait(lock, [&] {
                    generation = generationOf(state_.load());
                    return generation != seen || stop_.load();
                });
                sleepers_.fetch_sub(1);
                spinStart = std::chrono::steady_clock::now();
            }
        }
        if (stop_.load()) return;
        seen = generation;
        work(generation);
    }
}

}  // namespace velkora
