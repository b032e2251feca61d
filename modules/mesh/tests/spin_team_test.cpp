#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "velkora/mesh/spin_team.h"

namespace velkora {
namespace {

// Counts how often each index ran; a late helper taking part in a later job, or an
// index run twice or never, shows up as a count other than the job's number.
class CountingBody : public cv::ParallelLoopBody {
public:
    explicit CountingBody(std::vector<std::atomic<int>>& runs) : runs_(runs) {}
    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) runs_[i].fetch_add(1);
    }

private:
    std::vector<std::atomic<int>>& runs_;
};

class ThrowingBody : public cv::ParallelLoopBody {
public:
    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i)
            if (i == 37) throw std::runtime_error("index 37");
    }
};

TEST(Mesh_SpinTeam, RunsEveryIndexOncePerJob) {
    for (int helpers : {0, 1, 3}) {
        SpinTeam team(helpers);
        EXPECT_EQ(team.threads(), helpers + 1);
        std::vector<std::atomic<int>> runs(200);
        for (auto& r : runs) r = 0;
        const CountingBody body(runs);
        // Sizes below, at and above the thread count, many jobs in a row.
        const int sizes[] = {1, 2, 7, 16, 17, 64, 199, 200};
        std::vector<int> expected(runs.size(), 0);
        for (int job = 0; job < 2000; ++job) {
            const int size = sizes[job % 8];
            team.run(size, body);
            for (int i = 0; i < size; ++i) ++expected[i];
        }
        team.run(0, body);
        for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), expected[i]) << "helpers " << helpers;
    }
}

TEST(Mesh_SpinTeam, RethrowsAnIndexsExceptionAndStaysUsable) {
    for (int helpers : {0, 3}) {
        SpinTeam team(helpers);
        const ThrowingBody thrower;
        EXPECT_THROW(team.run(100, thrower), std::runtime_error);
        std::vector<std::atomic<int>> runs(100);
        for (auto& r : runs) r = 0;
        team.run(100, CountingBody(runs));
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
}

// Stands for a helper that loses its core in the middle of an index.
class StallingBody : public CountingBody {
public:
    StallingBody(std::vector<std::atomic<int>>& runs, std::thread::id caller) : CountingBody(runs), caller_(caller) {}
    void operator()(const cv::Range& range) const override {
        if (std::this_thread::get_id() != caller_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        CountingBody::operator()(range);
    }

private:
    std::thread::id caller_;
};

TEST(Mesh_SpinTeam, SlowHelpersStillRunEveryIndexOnce) {
    SpinTeam team(3);
    std::vector<std::atomic<int>> runs(64);
    for (auto& r : runs) r = 0;
    const StallingBody body(runs, std::this_thread::get_id());
    // The caller runs out of indices while helpers still hold theirs.
    for (int job = 0; job < 50; ++job) team.run(64, body);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 50);
}

// The caller's own work between start and finish: it takes indices one by one, and a
// thrown index shows as failed before finish rethrows it.
TEST(Mesh_SpinTeam, StartedJobsEndOnceFinished) {
    for (int helpers : {0, 1, 3}) {
        SpinTeam team(helpers);
        std::vector<std::atomic<int>> runs(100);
        for (auto& r : runs) r = 0;
        const CountingBody body(runs);
        for (int job = 0; job < 500; ++job) {
            team.start(100, body);
            for (int k = 0; k < job % 3; ++k) team.helpOne();
            team.finish();
            EXPECT_FALSE(team.helpOne());
        }
        for (const auto& r : runs) ASSERT_EQ(r.load(), 500) << "helpers " << helpers;

        const ThrowingBody thrower;
        team.start(100, thrower);
        while (!team.failed() && team.helpOne()) {
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!team.failed() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_TRUE(team.failed()) << "helpers " << helpers;
        EXPECT_THROW(team.finish(), std::runtime_error);
        EXPECT_FALSE(team.failed());
    }
}

TEST(Mesh_SpinTeam, WakesSleepingHelpers) {
    SpinTeam team(2);
    std::vector<std::atomic<int>> runs(64);
    for (auto& r : runs) r = 0;
    const CountingBody body(runs);
    for (int job = 0; job < 3; ++job) {
        // Longer than the helpers spin, so they are asleep when the job comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        team.run(64, body);
    }
    for (const auto& r : runs) EXPECT_EQ(r.load(), 3);
}

}  // namespace
}  // namespace velkora
