#pragma once
// The fast-ops engine's worker pool: one std::thread per physical core taking job
// packets from a queue, per-thread job position and a 64-byte aligned scratch
// buffer that only grows. Started and stopped by the engine's scope.

#include <cstddef>
#include <cstdint>

namespace velkora {

// The part of the engine scope's record that start and stop read and write.
struct FastOpsScopeState {
    uint32_t savedMaskBits = 0;  // MXCSR exception masks (0x1F80) before start
    uint8_t trapFp = 0;          // the trap flag of the last start
    uint8_t started = 0;         // set by start, cleared only by reset
};

// Clears trapFp and started; savedMaskBits is kept.
FastOpsScopeState& resetFastOpsState(FastOpsScopeState& state);

// Starts the pool (once; later calls reuse it) and runs one empty job on it. With
// trapFp the calling thread gets flush-to-zero; its exception masks are saved and
// stay set, so a denormal or an invalid operation never raises a signal.
void startFastOps(FastOpsScopeState& state, bool trapFp);

// Ends the workers and restores the caller's saved exception masks (flush-to-zero
// stays). Does nothing unless started; a second call is harmless.
void stopFastOps(FastOpsScopeState& state);

using JobFunction = void (*)(void* argument);

// Calls function(argument) count times as one job and returns when every call has
// ended; each call sees its own currentJobIndex (0..count-1) and currentJobSize ==
// count. Count 1, a caller that is itself a pool worker, and a stopped pool run the
// calls on the calling thread. The first exception of a call is rethrown here after
// all calls have ended. pinToCores binds packet i to core i where cores are known.
void runParallel(JobFunction function, void* argument, int64_t count, bool pinToCores = false);

// Live workers of the pool; 0 while it is stopped.
size_t fastOpsWorkerCount();

// The calling thread's packet count (> 0 only inside a job or on a worker that ran
// one), -1 on a thread that has not touched the engine.
int32_t currentJobSize();

// The calling thread's packet index inside its job, -1 on a fresh thread.
int32_t currentJobIndex();

// The calling thread's scratch, at least units * 8 bytes, 64-byte aligned. Grows
// only, keeping its contents; throws std::bad_alloc when it cannot grow.
void* getThreadScratch(uint64_t units);

// True on a thread of the pool.
bool onFastOpsWorker();

}  // namespace velkora
