#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velkora/core/parallel.h"

namespace velkora {
namespace {

// The pipeline's worker thread runs loops while the main thread lowers and restores
// the thread count around its inferences: no loop may hang or lose a stripe.
TEST(Core_Parallel, ThreadCountChangesNeverStopAnotherThreadsLoop) {
    const int previous = cv::getNumThreads();
    std::vector<int> values(4096);
    std::iota(values.begin(), values.end(), 0);
    const long long expected = 4095LL * 4096 / 2;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        for (int round = 0; round < 3000; ++round) {
            std::vector<long long> sums(64, 0);
            parallelFor(cv::Range(0, 64), [&](const cv::Range& r) {
                for (int s = r.start; s < r.end; ++s)
                    for (int i = s * 64; i < (s + 1) * 64; ++i) sums[s] += values[i];
            });
            if (std::accumulate(sums.begin(), sums.end(), 0LL) != expected) ++wrong;
        }
        done = true;
    });
    while (!done) {
        const ScopedCvThreads one(1);
        std::vector<long long> sums(8, 0);
        cv::parallel_for_(cv::Range(0, 8), [&](const cv::Range& r) {
            for (int s = r.start; s < r.end; ++s) sums[s] = s;
        });
    }
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(cv::getNumThreads(), previous);
}

// Lets two threads take turns in a fixed order.
class Turns {
public:
    void waitFor(int turn) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return turn_ == turn; });
    }
    void pass() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++turn_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int turn_ = 0;
};

// The pipeline's inferences lower the count on the main thread while a worker holds its
// own guard: whichever leaves first, neither may undo the other's count or leave the
// process's changed.
TEST(Core_Parallel, GuardsOnTwoThreadsKeepEachOthersCounts) {
    const int before = cv::getNumThreads();
    ASSERT_GT(before, 3) << "needs a machine with more than three cores";
    for (const bool firstLeavesFirst : {true, false}) {
        SCOPED_TRACE(firstLeavesFirst ? "first in, first out" : "first in, last out");
        Turns turns;
        int firstSaw = 0, firstAfterSecond = 0, secondSawFirst = 0, secondSaw = 0;
        std::thread first([&] {
            turns.waitFor(0);
            {
                const ScopedCvThreads one(1);
                firstSaw = cv::getNumThreads();
                turns.pass();
                turns.waitFor(2);
                firstAfterSecond = cv::getNumThreads();
                if (!firstLeavesFirst) {
                    turns.pass();
                    turns.waitFor(4);
                }
            }
            turns.pass();
        });
        std::thread second([&] {
            turns.waitFor(1);
            secondSawFirst = cv::getNumThreads();
            {
                const ScopedCvThreads three(3);
                secondSaw = cv::getNumThreads();
                turns.pass();
                turns.waitFor(3);
            }
            turns.pass();
        });
        first.join();
        second.join();
        EXPECT_EQ(firstSaw, 1);
        EXPECT_EQ(secondSawFirst, before);
        EXPECT_EQ(secondSaw, 3);
        EXPECT_EQ(firstAfterSecond, 1);
        EXPECT_EQ(cv::getNumThreads(), before);
    }
}

// The run's stages go side by side on their own threads: a loop one starts while
// another thread's loop is still running must spread over the workers too, and a loop
// started inside a stripe stays on that stripe's thread.
TEST(Core_Parallel, LoopsOfTwoThreadsAtOnceBothSpread) {
    ASSERT_GT(cv::getNumThreads(), 3) << "needs a machine with more than three cores";
    Turns turns;
    std::mutex mutex;
    std::set<std::thread::id> secondThreads;
    bool nestedStayed = true;
    std::thread first([&] {
        parallelFor(cv::Range(0, 64), [&](const cv::Range& r) {
            if (r.start != 0) return;
            turns.pass();  // inside the first loop
            turns.waitFor(2);
        });
    });
    std::thread second([&] {
        turns.waitFor(1);
        parallelFor(cv::Range(0, 256), [&](const cv::Range& r) {
            const std::thread::id self = std::this_thread::get_id();
            bool stayed = true;
            parallelFor(cv::Range(0, 8), [&](const cv::Range&) { stayed &= std::this_thread::get_id() == self; });
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (r.end - r.start)));
            std::lock_guard<std::mutex> lock(mutex);
            secondThreads.insert(self);
            nestedStayed &= stayed;
        });
        turns.pass();
    });
    second.join();
    first.join();
    EXPECT_GT(secondThreads.size(), 1u);
    EXPECT_TRUE(nestedStayed);
}

// A loop asked for a number of stripes gets the library's stripes, each whole, some
// run together: bodies that work stripe by stripe keep their results.
TEST(Core_Parallel, AskedStripesAreTheLibrarys) {
    std::mutex mutex;
    std::vector<int> seen(10, 0);
    std::vector<cv::Range> ranges;
    parallelFor(cv::Range(0, 10), [&](const cv::Range& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex);
        ranges.push_back(r);
        for (int i = r.start; i < r.end; ++i) ++seen[i];
    }, 4);
    EXPECT_EQ(seen, std::vector<int>(10, 1));
    const std::set<int> bounds = {0, 3, 5, 8, 10};  // (k * 10 + 2) / 4
    for (const cv::Range& r : ranges) {
        EXPECT_EQ(bounds.count(r.start), 1u) << r.start;
        EXPECT_EQ(bounds.count(r.end), 1u) << r.end;
    }
}

TEST(Core_Parallel, NestedGuardsRestoreInTurnAndOneThreadStaysOnTheCaller) {
    const int before = cv::getNumThreads();
    {
        const ScopedCvThreads three(3);
        EXPECT_EQ(cv::getNumThreads(), 3);
        {
            const ScopedCvThreads one(1);
            EXPECT_EQ(cv::getNumThreads(), 1);
            const std::thread::id caller = std::this_thread::get_id();
            std::atomic<int> elsewhere{0};
            parallelFor(cv::Range(0, 64), [&](const cv::Range&) {
                if (std::this_thread::get_id() != caller) ++elsewhere;
            });
            EXPECT_EQ(elsewhere.load(), 0);
        }
        EXPECT_EQ(cv::getNumThreads(), 3);
        {
            const ScopedCvThreads zero(0);  // like the library's own call: serial
            EXPECT_EQ(cv::getNumThreads(), 1);
        }
        {
            const ScopedCvThreads negative(-1);  // follows the process's count
            EXPECT_EQ(cv::getNumThreads(), before);
        }
        EXPECT_EQ(cv::getNumThreads(), 3);
    }
    EXPECT_EQ(cv::getNumThreads(), before);
}

}  // namespace
}  // namespace velkora
