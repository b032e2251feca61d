#include "velkora/core/parallel.h"

#include <exception>
#include <mutex>

namespace velkora {
namespace {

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

}  // namespace

void parallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                 double nstripes, bool /*nested*/) {
    if (range.empty()) return;
    GuardedBody guarded(body);
    cv::parallel_for_(range, guarded, nstripes);
    guarded.rethrow();
}

void parallelFor(const cv::Range& range, const cv::ParallelLoopBody& body, double nstripes,
                 bool nested) {
    parallelFor(range, std::function<void(const cv::Range&)>([&body](const cv::Range& r) { body(r); }),
                nstripes, nested);
}

ScopedCvThreads::ScopedCvThreads(int threads) : previous_(cv::getNumThreads()) {
    cv::setNumThreads(threads);
}

ScopedCvThreads::~ScopedCvThreads() { cv::setNumThreads(previous_); }

}  // namespace velkora
