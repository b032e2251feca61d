#pragma once
// One background job with a guard: whatever the job throws is kept and rethrown on the
// thread that joins it, and the thread is joined on every path out of the owner's scope,
// so neither a throwing job nor an early return or exception can end the process.

#include <exception>
#include <functional>
#include <thread>

namespace velkora {

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Joins a job still running; a failure nobody asked for is logged, not thrown.
    ~WorkerThread();

    // Starts `job` on a new thread. Check: no job is running.
    void start(std::function<void()> job);
    // Waits for the job and rethrows what it threw; does nothing when none was started.
    void join();
    bool running() const { return thread_.joinable(); }

private:
    std::thread thread_;
    std::exception_ptr failure_;
};

}  // namespace velkora
