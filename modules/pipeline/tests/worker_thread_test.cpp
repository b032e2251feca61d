/*
 * Runs jobs on a WorkerThread and checks what its owner sees: join waits for the job and rethrows
 * its exception once, after which the worker can start again. Destroying a worker also waits, but
 * drops the job's exception. Starting over a running job throws.
 */
#include "velkora/pipeline/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "velkora/core/check.h"

namespace velkora {
namespace {

TEST(Pipeline_WorkerThread, JoinRethrowsTheJobsFailureOnTheJoiningThread) {
    struct Case {
        const char* name;
        std::function<void()> job;
    };
    const Case cases[] = {
        {"runtime error", [] { throw std::runtime_error("worker broke"); }},
        {"failed check", [] { VK_CHECK(1 == 2) << "worker broke"; }},
    };
    for (const Case& c : cases) {
        WorkerThread worker;
        worker.start(c.job);
        EXPECT_THROW(worker.join(), std::exception) << c.name;
        EXPECT_FALSE(worker.running()) << c.name;
        EXPECT_NO_THROW(worker.join()) << c.name << ": the failure is reported once";
    }
}

TEST(Pipeline_WorkerThread, JobRunsToTheEndBeforeJoinReturns) {
    std::atomic<int> steps{0};
    WorkerThread worker;
    worker.start([&] {
        for (int i = 0; i < 1000; ++i) ++steps;
    });
    worker.join();
    EXPECT_EQ(steps.load(), 1000);
    worker.start([&] { ++steps; });  // a joined worker can run again
    worker.join();
    EXPECT_EQ(steps.load(), 1001);
}

TEST(Pipeline_WorkerThread, AnOwnerLeftByAnExceptionStillJoinsAThrowingJob) {
    std::atomic<bool> finished{false};
    try {
        WorkerThread worker;
        worker.start([&] {
            finished = true;
            throw std::runtime_error("nobody joins me");
        });
        // Unwinding destroys the worker before the handler runs. A job exception escaping that
        // destructor would end in std::terminate, and without a wait there finished might still be
        // false below.
        throw std::logic_error("the owner fails first");
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(finished.load());
}

TEST(Pipeline_WorkerThread, StartingASecondJobWhileOneRunsFailsACheck) {
    std::atomic<bool> release{false};
    WorkerThread worker;
    // Spinning until release is set guarantees that the second start overlaps this job.
    worker.start([&] {
        while (!release) std::this_thread::yield();
    });
    EXPECT_THROW(worker.start([] {}), std::exception);
    // Must precede join, which would otherwise wait forever.
    release = true;
    worker.join();
}

}  // namespace
}  // namespace velkora
