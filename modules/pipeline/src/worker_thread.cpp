/*
 * Runs one job at a time on its own thread and hands the job's exception to the owner: join()
 * rethrows it, while the destructor waits and only logs it.
 */
#include "velkora/pipeline/worker_thread.h"

#include <glog/logging.h>

#include <utility>

#include "velkora/core/check.h"

namespace velkora {

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    thread_.join();
    if (!failure_) return;
    try {
        std::rethrow_exception(failure_);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Worker failed after its owner stopped: " << e.what();
    } catch (...) {
        LOG(ERROR) << "Worker failed after its owner stopped.";
    }
}

void WorkerThread::start(std::function<void()> job) {
    VK_CHECK(!thread_.joinable()) << "a worker is already running";
    failure_ = nullptr;
    thread_ = std::thread([this, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it is kept
            // until the thread is joined.
            failure_ = std::current_exception();
        }
    });
}

void WorkerThread::join() {
    if (!thread_.joinable()) return;
    thread_.join();
    // The exchange clears failure_ first, so a failure is rethrown once.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace velkora
