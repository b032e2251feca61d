#include "velkora/mesh/spin_team.h"

#include <algorithm>
#include <chrono>

#include "velkora/core/check.h"

namespace velkora {
namespace {

uint32_t generationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
uint32_t indexOf(uint64_t word) { return static_cast<uint32_t>(word); }

}  // namespace

SpinTeam::SpinTeam(int helpers) {
    VK_CHECK_GE(helpers, 0);
    slices_ = std::make_unique<Slice[]>(std::max(helpers, 1));
    helpers_.reserve(helpers);
    try {
        for (int k = 0; k < helpers; ++k) helpers_.emplace_back([this, k] { helperLoop(k); });
    } catch (...) {
        // Fewer helpers than asked is still a working team.
    }
    // Read by the helpers only once a job is published, after this.
    helperCount_ = static_cast<int>(helpers_.size());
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
    start(count, body);
    finish();
}

void SpinTeam::start(int count, const cv::ParallelLoopBody& body) {
    count_ = std::max(count, 0);
    callerDone_ = 0;
    if (count_ == 0) return;
    if (helpers_.empty()) {
        try {
            body(cv::Range(0, count_));
        } catch (...) {
            record(std::current_exception());
        }
        callerDone_ = count_;
        return;
    }
    const uint64_t generation = uint32_t(generation_.load(std::memory_order_relaxed) + 1);
    done_.store(0, std::memory_order_relaxed);
    for (int k = 0; k < helperCount_; ++k) {
        slices_[k].limit.store((generation << 32) | uint32_t(count_), std::memory_order_relaxed);
        slices_[k].body.store(&body, std::memory_order_relaxed);
        slices_[k].next.store((generation << 32) | uint32_t(k), std::memory_order_release);  // publishes the job
    }
    generation_.store(uint32_t(generation));
    if (sleepers_.load() > 0) {
        // A helper between its last look at the generation and its wait holds the mutex.
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }
}

bool SpinTeam::helpOne() {
    if (helpers_.empty() || callerDone_ == count_) return false;
    const uint32_t generation = generation_.load(std::memory_order_relaxed);
    for (int k = 0; k < helperCount_; ++k)
        if (runOne(generation, k)) {
            done_.fetch_add(1, std::memory_order_release);
            progress_.wake();
            return true;
        }
    return false;
}

void SpinTeam::finish() {
    if (!helpers_.empty() && count_ > 0) {
        while (helpOne()) {
        }
        // A helper that lost its core in the middle of an index holds the caller up until
        // it gets one back; the caller sleeps meanwhile instead of taking a core from it.
        progress_.wait([this] { return done_.load(std::memory_order_acquire) >= count_; });
    }
    count_ = 0;
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(error, error_);
        failed_.store(false, std::memory_order_relaxed);
    }
    if (error) std::rethrow_exception(error);
}

void SpinTeam::record(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = error;
    failed_.store(true, std::memory_order_release);
}

bool SpinTeam::runOne(uint32_t generation, int k) {
    Slice& slice = slices_[k];
    // The count is this job's only while the limit carries its generation.
    const uint64_t limit = slice.limit.load(std::memory_order_acquire);
    if (generationOf(limit) != generation) return false;
    uint64_t word = slice.next.load(std::memory_order_acquire);
    while (generationOf(word) == generation && indexOf(word) < indexOf(limit)) {
        if (!slice.next.compare_exchange_weak(word, word + uint32_t(helperCount_), std::memory_order_acq_rel,
                                              std::memory_order_acquire))
            continue;
        const int i = static_cast<int>(indexOf(word));
        try {
            (*slice.body.load(std::memory_order_relaxed))(cv::Range(i, i + 1));
        } catch (...) {
            record(std::current_exception());
        }
        return true;
    }
    return false;
}

void SpinTeam::helperLoop(int slice) {
    const Slice& own = slices_[slice];
    uint32_t seen = 0;
    for (;;) {
        uint64_t word = own.next.load(std::memory_order_acquire);
        auto spinStart = std::chrono::steady_clock::now();
        for (int k = 1; generationOf(word) == seen; ++k) {
            spinPause();
            word = own.next.load(std::memory_order_acquire);
            if (k % 16 == 0) {
                if (stop_.load(std::memory_order_relaxed)) return;
                if (std::chrono::steady_clock::now() - spinStart > kSpinWait) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    sleepers_.fetch_add(1);
                    wake_.wait(lock, [&] { return generation_.load() != seen || stop_.load(); });
                    sleepers_.fetch_sub(1);
                    if (stop_.load()) return;
                    word = own.next.load(std::memory_order_acquire);  // stored before the generation
                    spinStart = std::chrono::steady_clock::now();
                }
            }
        }
        seen = generationOf(word);
        // Its own share first, then what the others have left.
        for (int s = 0; s < helperCount_; ++s)
            while (runOne(seen, (slice + s) % helperCount_)) {
                // One at a time: the caller may wait for this very index.
                done_.fetch_add(1, std::memory_order_release);
                progress_.wake();
            }
    }
}

}  // namespace velkora
