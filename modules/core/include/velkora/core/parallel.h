#pragma once
// Parallel loops over the image library's framework that never let an exception
// escape a worker: the first one is captured and rethrown on the calling thread.

#include <functional>
#include <opencv2/core.hpp>

namespace velkora {

// Runs body over range with cv::parallel_for_. `nested` says whether a loop started
// inside another parallel loop may still spread over workers; OpenCV 4.6 always runs
// such a loop on the calling thread, which computes the same result.
void parallelFor(const cv::Range& range, const cv::ParallelLoopBody& body,
                 double nstripes = -1.0, bool nested = true);
void parallelFor(const cv::Range& range, const std::function<void(const cv::Range&)>& body,
                 double nstripes = -1.0, bool nested = true);

// Has the image library's loops run where a change of its thread count never stops a
// loop another thread is running; once per process, before threads start loops (the
// loops and the guard below call it too).
void useStableParallelBackend();

// Sets the image library's thread count for the loops the calling thread starts (and
// what cv::getNumThreads() tells it), restoring the previous one on every exit path.
// Other threads keep their own count, so guards on several threads at once never undo
// each other. A process-wide cv::setNumThreads(1) still runs every loop serially.
class ScopedCvThreads {
public:
    explicit ScopedCvThreads(int threads);
    ~ScopedCvThreads();
    ScopedCvThreads(const ScopedCvThreads&) = delete;
    ScopedCvThreads& operator=(const ScopedCvThreads&) = delete;

private:
    int previous_;  // the thread's earlier count, 0 for none
};

}  // namespace velkora
