#include "velkora/core/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace velkora {
namespace {

// The library's own TBB backend ends and remakes its one arena whenever the thread
// count changes, under a loop another thread is running in it: that loop never
// returns. The pipeline's threads run loops at different counts at once, so the
// library's loops run here instead, in an arena per thread count that lives as long as
// the process.
//
// A thread's guard (ScopedCvThreads) sets a count for the loops that thread starts
// only: the pipeline's inferences run one-threaded beside workers whose loops keep
// every core, and two threads' guards never undo each other.
thread_local int threadCount = 0;  // 0: follow the process-wide count
// Set while the thread runs a stripe of one of our loops: a loop started there runs on
// the thread, as the library runs nested loops.
thread_local bool inStripe = false;

class StableArenaBackend : public cv::parallel::ParallelForAPI {
public:
    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
        const int threads = effectiveThreads();
        if (threads == 1 || tasks <= 1) {
            body(0, tasks, data);
            return;
        }
        arena(threads).execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, tasks),
                              [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end(), data); });
        });
    }
    int getThreadNum() const override { return tbb::this_task_arena::current_thread_index(); }
    int getNumThreads() const override {
        const int threads = effectiveThreads();
        return threads > 0 ? threads : tbb::this_task_arena::max_concurrency();
    }
    int setNumThreads(int threads) override { return threads_.exchange(threads); }
    const char* getName() const override { return "velkora_tbb"; }

private:
    int effectiveThreads() const { return threadCount > 0 ? threadCount : threads_.load(); }

    tbb::task_arena& arena(int threads) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<tbb::task_arena>& a = arenas_[threads];
        if (!a) a = std::make_unique<tbb::task_arena>(threads > 0 ? threads : int(tbb::task_arena::automatic));
        return *a;
    }

    std::atomic<int> threads_{0};
    std::mutex mutex_;
    std::map<int, std::unique_ptr<tbb::task_arena>> arenas_;  // never removed: a loop may run in any
};

class GuardedBody : public cv::ParallelLoopBody {
public:
    explicit GuardedBody(const std::function<void(const cv::Range&)>& body) : body_(body) {}
    void operator()(const cv::Range& r) const override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_) return;  // a stripe already failed: skip the rest
        }
        try {
            body_(r);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
    }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    const std::function<void(const cv::Range&)>& body_;
    mutable std::mutex mutex_;
    mutable std::exception_ptr error_;
};

const std::shared_ptr<StableArenaBackend>& stableBackend() {
    static const std::shared_ptr<StableArenaBackend> backend = std::make_shared<StableArenaBackend>();
    return backend;
}

// The library's stripes of a range: `stripes` even parts, of which the framework hands
// a run of consecutive ones to a thread at a time.
struct Stripes {
    cv::Range whole;
    int count;
    const GuardedBody* body;

    static void run(int first, int end, void* data) {
        const Stripes& s = *static_cast<const Stripes*>(data);
        const uint64_t length = uint64_t(s.whole.end - s.whole.start), half = uint64_t(s.count / 2);
        const cv::Range r(s.whole.start + int((uint64_t(first) * length + half) / uint64_t(s.count)),
                          end >= s.count ? s.whole.end
                                         : s.whole.start + int((uint64_t(end) * length + half) / uint64_t(s.count)));
        const bool outer = inStripe;
        inStripe = true;
        (*s.body)(r);  // never throws: the guard keeps the failure
        inStripe = outer;
    }
};

}  // namespace

void useStableParallelBackend() {
    static std::once_flag once;
    std::call_once(once, [] { cv::parallel::setParallelForBackend(stableBackend()); });
}

// Straight to the backend, split into the stripes cv::parallel_for_ would make: the
// library lets one loop at a time in the whole process spread, and runs a loop another
// thread starts meanwhile on that thread alone, so stages side by side would each lose
// their cores.
void parallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                 double nstripes, bool /*nested*/) {
    if (range.empty()) return;
    useStableParallelBackend();
    GuardedBody guarded(body);
    const double length = double(range.end) - double(range.start);
    const int count = cvRound(nstripes <= 0 ? length : std::min(std::max(nstripes, 1.0), length));
    if (inStripe || count <= 1) {
        guarded(range);
    } else {
        Stripes stripes{range, count, &guarded};
        stableBackend()->parallel_for(count, &Stripes::run, &stripes);
    }
    guarded.rethrow();
}

void parallelFor(const cv::Range& range, const cv::ParallelLoopBody& body, double nstripes,
                 bool nested) {
    parallelFor(range, std::function<void(const cv::Range&)>([&body](const cv::Range& r) { body(r); }),
                nstripes, nested);
}

// As with cv::setNumThreads: 0 runs serially, a negative count follows the process's.
ScopedCvThreads::ScopedCvThreads(int threads) : previous_(threadCount) {
    useStableParallelBackend();
    threadCount = threads == 0 ? 1 : std::max(threads, 0);
}

ScopedCvThreads::~ScopedCvThreads() { threadCount = previous_; }

}  // namespace velkora
