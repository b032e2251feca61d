/*
 * Runs one function as many numbered packets on a process-wide pool of worker threads, and gives
 * each thread a job position and a reusable scratch buffer. runParallel builds a Job on the
 * caller's stack, post queues its packets, and workerMain runs them until the last one wakes the
 * caller. Inside a worker, or while the pool has no workers, the caller runs the packets itself,
 * so runParallel works before startFastOps too. The first exception from a packet is kept in the
 * Job and rethrown to the caller once its packets have ended.
 */
#include "velkora/fastops/thread_pool.h"

#include <glog/logging.h>
#include <pthread.h>
#include <sched.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "velkora/fastops/cpu_topology.h"

namespace velkora {
namespace {

constexpr uint32_t kExceptionMasks = 0x1F80;  // IM DM ZM OM UM PM
constexpr uint32_t kFlushToZero = 0x8000;

// The exists flag separates a thread that has called state() since its last freeThreadState from
// one that has not; the latter reports -1 for both index and size.
struct ThreadState {
    bool exists = false;
    bool worker = false;
    int32_t jobIndex = -1;
    int32_t jobSize = 0;
    void* scratch = nullptr;
    uint64_t scratchCapacity = 0;  // 8-byte units

    ~ThreadState() { std::free(scratch); }
};

thread_local ThreadState threadState;

ThreadState& state() {
    if (!threadState.exists) {
        threadState.exists = true;
        threadState.jobIndex = -1;
        threadState.jobSize = 0;
    }
    return threadState;
}

// The worker flag stays as it is. Capacity drops to zero along with the pointer, so the next
// non-zero scratch request allocates instead of returning freed memory.
void freeThreadState() {
    std::free(threadState.scratch);
    threadState.scratch = nullptr;
    threadState.scratchCapacity = 0;
    threadState.exists = false;
    threadState.jobIndex = -1;
    threadState.jobSize = 0;
}

struct Job {
    JobFunction function = nullptr;
    void* argument = nullptr;
    int64_t count = 0;
    bool pinToCores = false;
    std::atomic<int64_t> remaining{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

bool setAffinity(pthread_t thread, const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        if (c >= 0 && c < CPU_SETSIZE) CPU_SET(c, &set);
    return pthread_setaffinity_np(thread, sizeof(set), &set) == 0;
}

// Runs one packet with the thread's job position set to it; never lets an exception out.
void runPacket(Job& job, int64_t index) {
    ThreadState& st = state();
    st.jobIndex = int32_t(index);
    st.jobSize = int32_t(job.count);
    try {
        job.function(job.argument);
    } catch (...) {
        // The remaining packets run even after a failure. The exchange returns the old value, so
        // just the first failing packet writes error and no lock is needed.
        if (!job.failed.exchange(true)) job.error = std::current_exception();
    }
}

class WorkerPool {
public:
    ~WorkerPool() { stop(); }

    void start() {
        std::lock_guard<std::mutex> startStop(startStopMutex_);
        if (!threads_.empty()) return;
        cores_ = detectCpuCores();
        // Binding is used when some core lists several CPUs: {0,4},{1,5} turns it on, {0},{1}
        // leaves the workers unbound.
        pinned_ = std::any_of(cores_.begin(), cores_.end(),
                              [](const std::vector<int>& c) { return c.size() > 1; });
        stopping_ = false;
        for (size_t i = 0; i < cores_.size(); ++i) {
            try {
                threads_.emplace_back(&WorkerPool::workerMain, this, i);
            } catch (const std::exception& e) {
                LOG(WARNING) << "fast-ops pool: could not start worker " << i << " of "
                             << cores_.size() << " (" << e.what() << "); running with "
                             << threads_.size();
                break;
            }
        }
        // Published last, so post refuses jobs until the start loop is over, and goes on refusing
        // if not one thread could be created.
        workerCount_.store(threads_.size());
    }

    void stop() {
        std::lock_guard<std::mutex> startStop(startStopMutex_);
        if (threads_.empty()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under mutex_, or a worker could test its wait condition, miss the change and
            // sleep through the notify.
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        workerCount_.store(0);
    }

    size_t workers() const { return workerCount_.load(); }

    // Queues every packet of the job; false when there is no worker to run them.
    bool post(Job& job) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Workers leave once stopping_ is set and the queue is empty, so a packet queued after
            // that could keep its caller waiting for ever.
            if (workerCount_.load() == 0 || stopping_) return false;
            // No worker can take a packet while the lock is held, so a queue that cannot grow
            // takes back what it got and the caller runs the job itself; packets must never
            // outlive the job on the caller's stack.
            int64_t queued = 0;
            try {
                for (; queued < job.count; ++queued) queue_.push_back({&job, queued});
            } catch (const std::bad_alloc&) {
                for (; queued > 0; --queued) queue_.pop_back();
                return false;
            }
            queued_.store(queue_.size(), std::memory_order_release);
            // Skipping the notify loses no wake-up: a worker not yet counted as a sleeper checks
            // queue_ again under mutex_ before it waits.
            wake = sleepers_ > 0;
        }
        if (wake) wake_.notify_all();
        return true;
    }

private:
    struct Packet {
        Job* job;
        int64_t index;
    };

    void workerMain(size_t slot) {
        ThreadState& st = state();
        st.worker = true;
        // Denormal results flush to zero; every exception stays masked so that no
        // packet can end the process with a floating-point signal.
        const uint32_t csr = _mm_getcsr();
        const uint32_t savedMasks = csr & kExceptionMasks;
        _mm_setcsr(csr | kFlushToZero | kExceptionMasks);
        if (pinned_ && !setAffinity(pthread_self(), cores_[slot])) pinned_ = false;

        for (;;) {
            awaitPackets();
            Packet packet;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (queue_.empty() && !stopping_) {
                    ++sleepers_;
                    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                    --sleepers_;
                }
                // An empty queue here means stopping_ is set; packets queued before the stop are
                // run first, so their callers return.
                if (queue_.empty()) break;
                packet = queue_.front();
                queue_.pop_front();
                queued_.store(queue_.size(), std::memory_order_relaxed);
            }
            Job& job = *packet.job;
            // The packet's index, not the worker's slot, picks the core. With 4 cores, packets 0
            // to 3 move to cores 0 to 3 and packet 4 runs on the worker's own.
            const bool pin = job.pinToCores && pinned_ && size_t(packet.index) < cores_.size();
            if (pin) setAffinity(pthread_self(), cores_[packet.index]);
            runPacket(job, packet.index);
            if (pin) setAffinity(pthread_self(), cores_[slot]);
            // fetch_sub returns the value before the decrement, so of 3 packets the one that sees
            // 1 is the last. The others must not touch the job from here on, as it may be gone.
            if (job.remaining.fetch_sub(1) == 1) {
                // Notifying under the lock keeps the caller inside its wait until this worker lets
                // go of the mutex; otherwise the Job could be destroyed while finished is in use.
                std::lock_guard<std::mutex> lock(job.mutex);
                job.done = true;
                job.finished.notify_all();
            }
        }
        _mm_setcsr((_mm_getcsr() & ~kExceptionMasks) | savedMasks);
        freeThreadState();
    }

    // Jobs come in quick succession: a worker that ran out of packets watches the
    // queue for a short while before it sleeps, so that the next job needs no wake-up.
    // After the first moments it yields, so that a busy machine loses little to it.
    void awaitPackets() const {
        const auto start = std::chrono::steady_clock::now();
        while (queued_.load(std::memory_order_acquire) == 0) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > kWatchTime) return;
            if (waited > kSpinTime) std::this_thread::yield();
            else
                for (int i = 0; i < 16; ++i) _mm_pause();
        }
    }

    static constexpr std::chrono::microseconds kSpinTime{20}, kWatchTime{200};
    std::mutex startStopMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Packet> queue_;
    std::atomic<size_t> queued_{0};  // queue_.size(), read by watching workers
    size_t sleepers_ = 0;            // workers waiting on wake_, under mutex_
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::vector<int>> cores_;
    std::atomic<bool> pinned_{false};
    std::atomic<size_t> workerCount_{0};
};

WorkerPool& pool() {
    static WorkerPool instance;
    return instance;
}

void noop(void*) {}

}  // namespace

FastOpsScopeState& resetFastOpsState(FastOpsScopeState& s) {
    s.trapFp = 0;
    s.started = 0;
    return s;
}

void startFastOps(FastOpsScopeState& s, bool trapFp) {
    if (trapFp) {
        const uint32_t csr = _mm_getcsr() | kFlushToZero;
        s.savedMaskBits = csr & kExceptionMasks;
        _mm_setcsr(csr);
    }
    s.trapFp = trapFp;
    pool().start();
    // Inside a running packet the width is 1, which runParallel calls directly; elsewhere one
    // empty packet per worker passes through the queue before the scope counts as started.
    const int64_t width = currentJobSize() > 0 ? 1 : int64_t(std::max<size_t>(1, pool().workers()));
    runParallel(noop, nullptr, width);
    s.started = 1;
}

void stopFastOps(FastOpsScopeState& s) {
    if (!s.started) return;
    if (s.trapFp) _mm_setcsr((_mm_getcsr() & ~kExceptionMasks) | s.savedMaskBits);
    // Frees the calling thread's scratch, so pointers it got from getThreadScratch end here; each
    // worker frees its own as it exits.
    freeThreadState();
    pool().stop();
}

void runParallel(JobFunction function, void* argument, int64_t count, bool pinToCores) {
    if (count <= 0) return;
    // A single packet runs without a Job: the thread's job position is left unchanged and an
    // exception goes straight to the caller.
    if (count == 1) {
        function(argument);
        return;
    }
    Job job;
    job.function = function;
    job.argument = argument;
    job.count = count;
    job.pinToCores = pinToCores;
    // Must be set before post, since workers may count down as soon as it releases the queue lock.
    job.remaining.store(count);
    // A worker never queues and waits: if all workers waited for nested jobs, no thread would be
    // left to run their packets.
    if (state().worker || !pool().post(job)) {
        // Nested or without workers: the caller runs every packet, keeping its own position.
        ThreadState& st = state();
        const int32_t index = st.jobIndex, size = st.jobSize;
        for (int64_t i = 0; i < count; ++i) runPacket(job, i);
        st.jobIndex = index;
        st.jobSize = size;
    } else {
        std::unique_lock<std::mutex> lock(job.mutex);
        job.finished.wait(lock, [&] { return job.done; });
    }
    if (job.error) std::rethrow_exception(job.error);
}

size_t fastOpsWorkerCount() { return pool().workers(); }

int32_t currentJobSize() { return threadState.exists ? threadState.jobSize : -1; }

int32_t currentJobIndex() { return threadState.exists ? threadState.jobIndex : -1; }

bool onFastOpsWorker() { return threadState.worker; }

// Contents survive growth, but a larger request moves the buffer and ends earlier pointers. If
// allocation fails, the old buffer stays in place.
void* getThreadScratch(uint64_t units) {
    ThreadState& st = state();
    if (units <= st.scratchCapacity) return st.scratch;
    if (units > (std::numeric_limits<uint64_t>::max() - 63) / 8) throw std::bad_alloc();
    // aligned_alloc wants a multiple of the alignment: 9 units are 72 bytes, rounded up to 128.
    // The check above keeps units * 8 + 63 from wrapping.
    const uint64_t bytes = (units * 8 + 63) / 64 * 64;
    void* grown = std::aligned_alloc(64, bytes);
    if (!grown) throw std::bad_alloc();
    if (st.scratch) std::memcpy(grown, st.scratch, st.scratchCapacity * 8);
    std::free(st.scratch);
    st.scratch = grown;
    st.scratchCapacity = units;
    return grown;
}

}  // namespace velkora
