#pragma once
// Splits a loop over [0, n) into consecutive ranges run by the pool's workers.

#include <algorithm>
#include <cstddef>

#include "velkora/fastops/thread_pool.h"

namespace velkora {

// Calls body(begin, end) on consecutive parts of [0, n); alone on the caller when the
// loop moves fewer than a few packets' worth of bytes, on a pool worker, or without
// workers. The body must not throw.
template <typename Body>
void forRanges(size_t n, size_t bytes, const Body& body) {
    constexpr size_t kBytesPerPacket = size_t(1) << 17;
    size_t packets = 1;
    if (!onFastOpsWorker()) packets = std::min({n, 2 * fastOpsWorkerCount(), bytes / kBytesPerPacket});
    if (packets <= 1) {
        if (n) body(size_t(0), n);
        return;
    }
    struct Job {
        const Body* body;
        size_t n, packets;
    } job{&body, n, packets};
    runParallel(
        [](void* argument) {
            const Job& j = *static_cast<const Job*>(argument);
            const size_t i = size_t(currentJobIndex());
            const size_t begin = j.n * i / j.packets, end = j.n * (i + 1) / j.packets;
            if (begin < end) (*j.body)(begin, end);
        },
        &job, int64_t(packets));
}

}  // namespace velkora
