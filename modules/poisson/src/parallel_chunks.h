#pragma once
// Parallel loops over node-index ranges in chunks whose bounds do not depend
// on the thread count, so every result is reproducible.

#include <algorithm>

#include "velkora/core/parallel.h"

namespace velkora::poisson {

template <typename F>
void parallelChunks(int begin, int end, int chunk, F&& body) {
    const int n = end - begin;
    if (n <= 0) return;
    const int chunks = (n + chunk - 1) / chunk;
    // Waking the workers costs more than a few chunks of work.
    if (chunks <= 2) {
        body(begin, end);
        return;
    }
    velkora::parallelFor(
        cv::Range(0, chunks),
        [&](const cv::Range& r) {
            for (int c = r.start; c < r.end; ++c) body(begin + c * chunk, std::min(end, begin + (c + 1) * chunk));
        },
        chunks);
}

}  // namespace velkora::poisson
