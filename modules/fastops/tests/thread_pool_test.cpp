/*
 * Checks the worker pool, the floating-point modes it sets, and the detection of cores and
 * processor features. Jobs are plain functions given a pointer to shared state, so that state is
 * guarded by a mutex or atomic while packets run and read freely once runParallel has returned.
 * Pool tests use the engine shared by the binary and must leave it running, because stopping it
 * affects later tests.
 */
#include <xmmintrin.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velkora/fastops/testing/fast_ops_environment.h"
#include "velkora/fastops/cpu_features.h"
#include "velkora/fastops/cpu_topology.h"
#include "velkora/fastops/thread_pool.h"

namespace velkora {
namespace {

// Runs on the binary's started engine and leaves it running for the next test.
class FastOpsPool : public ::testing::Test {
protected:
    // Runs after each test of the fixture, even one that ended early on a failed assertion with
    // the engine stopped.
    void TearDown() override { startFastOps(resetFastOpsState(FastOpsEnvironment::state()), false); }
};

struct Recorder {
    std::mutex mutex;
    std::vector<int> indices;
    std::set<std::thread::id> threads;
    std::vector<int> sizes;
};

// Packets may run at the same time, so the lock covers all three containers.
void record(void* arg) {
    auto& r = *static_cast<Recorder*>(arg);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.indices.push_back(currentJobIndex());
    r.sizes.push_back(currentJobSize());
    r.threads.insert(std::this_thread::get_id());
}

TEST_F(FastOpsPool, OnePacketRunsInlineWithTheCallersPosition) {
    // A new thread is used because the main thread may already have a record with the engine. The
    // single packet runs directly on this thread and sees the same position as its caller, -1 for
    // both index and size.
    std::thread fresh([] {
        EXPECT_EQ(currentJobSize(), -1);
        Recorder r;
        runParallel(record, &r, 1);
        ASSERT_EQ(r.threads.size(), 1u);
        EXPECT_EQ(*r.threads.begin(), std::this_thread::get_id());
        // A thread that never touched the engine has no record of its own.
        EXPECT_EQ(r.indices, std::vector<int>{-1});
        EXPECT_EQ(r.sizes, std::vector<int>{-1});
    });
    fresh.join();
}

TEST_F(FastOpsPool, EveryPacketRunsOnceWithDistinctIndices) {
    ASSERT_GT(fastOpsWorkerCount(), 0u);
    // Covers few packets, one per worker, and more than the workers can take at once: eight
    // workers give 2, 8 and 25.
    for (int64_t count : {int64_t(2), int64_t(fastOpsWorkerCount()), int64_t(fastOpsWorkerCount()) * 3 + 1}) {
        Recorder r;
        runParallel(record, &r, count);
        std::set<int> distinct(r.indices.begin(), r.indices.end());
        EXPECT_EQ(r.indices.size(), size_t(count));
        // As many distinct indices as packets, with 0 the lowest and count - 1 the highest, means
        // that each index came up exactly once.
        EXPECT_EQ(distinct.size(), size_t(count));
        EXPECT_EQ(*distinct.begin(), 0);
        EXPECT_EQ(*distinct.rbegin(), count - 1);
        for (int s : r.sizes) EXPECT_EQ(s, count);
        EXPECT_EQ(r.threads.count(std::this_thread::get_id()), 0u) << "the caller only waits";
    }
}

struct Nested {
    std::atomic<int> inner{0};
    std::atomic<int> badPosition{0};
};

void innerPacket(void* arg) { static_cast<Nested*>(arg)->inner++; }

void outerPacket(void* arg) {
    auto& n = *static_cast<Nested*>(arg);
    const int index = currentJobIndex(), size = currentJobSize();
    runParallel(innerPacket, &n, 5);
    // The inner job has its own positions while it runs, so the outer packet's index and size must
    // be back afterwards.
    if (currentJobIndex() != index || currentJobSize() != size) n.badPosition++;
}

TEST_F(FastOpsPool, JobPostedFromAWorkerRunsInline) {
    Nested n;
    // Two outer packets per worker keep the pool busy while inner jobs are posted. Eight workers
    // give 16 outer and 80 inner packets.
    const int64_t outer = int64_t(fastOpsWorkerCount()) * 2;
    runParallel(outerPacket, &n, outer);
    EXPECT_EQ(n.inner.load(), 5 * outer);
    EXPECT_EQ(n.badPosition.load(), 0);
}

void throwOnThree(void*) {
    if (currentJobIndex() == 3) throw std::runtime_error("packet 3");
}

TEST_F(FastOpsPool, FirstExceptionReachesTheCaller) {
    // The packet throws on a worker, but the exception has to come out of runParallel on the
    // thread that posted the job.
    EXPECT_THROW(runParallel(throwOnThree, nullptr, 8), std::runtime_error);
    Recorder r;  // the pool still works afterwards
    runParallel(record, &r, 8);
    EXPECT_EQ(r.indices.size(), 8u);
}

TEST_F(FastOpsPool, StopThenStartWorksAndStoppedPoolRunsInline) {
    FastOpsScopeState& scope = FastOpsEnvironment::state();
    FastOpsScopeState other;
    stopFastOps(scope);
    stopFastOps(scope);  // harmless twice
    stopFastOps(resetFastOpsState(other));  // never started: nothing
    EXPECT_EQ(fastOpsWorkerCount(), 0u);
    Recorder inlineRun;
    runParallel(record, &inlineRun, 4);
    // Without workers the packets run one after another on the caller, in index order, and still
    // see their own positions.
    EXPECT_EQ(inlineRun.indices, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(inlineRun.threads.size(), 1u);

    startFastOps(resetFastOpsState(scope), false);
    EXPECT_GT(fastOpsWorkerCount(), 0u);
    Recorder r;
    runParallel(record, &r, 16);
    EXPECT_EQ(std::set<int>(r.indices.begin(), r.indices.end()).size(), 16u);
}

TEST_F(FastOpsPool, ScratchGrowsKeepingContentsAndIsAligned) {
    auto* a = static_cast<unsigned char*>(getThreadScratch(16));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    for (int i = 0; i < 128; ++i) a[i] = static_cast<unsigned char>(i);
    // A request no larger than the current buffer returns the same address; a larger one may move
    // it, but the bytes already written must come along.
    EXPECT_EQ(getThreadScratch(8), a);
    EXPECT_EQ(getThreadScratch(16), a);
    auto* b = static_cast<unsigned char*>(getThreadScratch(1 << 16));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(b[i], i);
    // The largest possible size must end in bad_alloc instead of wrapping round to a small buffer.
    EXPECT_THROW(getThreadScratch(~uint64_t(0)), std::bad_alloc);
}

struct FpState {
    std::atomic<int> wrong{0};
    std::atomic<int> denormalsSeen{0};
};

void denormalPacket(void* arg) {
    auto& s = *static_cast<FpState*>(arg);
    const unsigned csr = _mm_getcsr();
    // Bit 0x8000 of the SSE control register turns on flush-to-zero, and the bits of 0x1F80 mask
    // its six floating-point exceptions. All of them must be set on a worker.
    if ((csr & 0x8000) == 0 || (csr & 0x1F80) != 0x1F80) s.wrong++;
    // Would trap with unmasked exceptions; must flush and carry on instead.
    volatile float tiny = FLT_MIN, zero = 0.f;
    // A quarter of FLT_MIN is a denormal, which flush-to-zero turns into 0. volatile keeps the
    // compiler from working out the result in advance.
    volatile float product = tiny * 0.25f;
    volatile float invalid = zero / zero;
    if (product != 0.f) s.denormalsSeen++;
    if (!std::isnan(invalid)) s.wrong++;
}

TEST_F(FastOpsPool, WorkersFlushToZeroWithExceptionsMasked) {
    FpState s;
    runParallel(denormalPacket, &s, int64_t(fastOpsWorkerCount()) * 2);
    EXPECT_EQ(s.wrong.load(), 0);
    EXPECT_EQ(s.denormalsSeen.load(), 0);
}

TEST(FastOpsTrapMode, SetsFlushToZeroAndKeepsTheCallersMasks) {
    // The control register belongs to the thread, and flush-to-zero stays on after the stop. On a
    // thread of its own the setting disappears with it.
    std::thread t([] {
        const unsigned before = _mm_getcsr();
        FastOpsScopeState s;
        startFastOps(resetFastOpsState(s), true);
        // The masks in force before the start are kept in the state.
        EXPECT_EQ(s.savedMaskBits, before & 0x1F80);
        EXPECT_EQ(_mm_getcsr() & 0x1F80, before & 0x1F80) << "exceptions stay masked";
        stopFastOps(s);
        EXPECT_EQ(_mm_getcsr() & 0x1F80, before & 0x1F80);
        EXPECT_NE(_mm_getcsr() & 0x8000, 0u) << "flush-to-zero stays";
    });
    t.join();
    startFastOps(resetFastOpsState(FastOpsEnvironment::state()), false);  // the stop ended the pool
}

TEST(CpuTopology, GroupsProcessorsByCore) {
    struct Case {
        const char* name;
        std::vector<LogicalCpu> cpus;
        size_t cores;
        size_t firstCoreCpus;
    };
    std::vector<LogicalCpu> smt, plain, unknown, many, twoPackages;
    for (int i = 0; i < 16; ++i) smt.push_back({i, 0, i % 8});  // siblings i and i + 8
    for (int i = 0; i < 15; ++i) plain.push_back({i, 0, i});
    // Processors with unknown ids (-1) must not be merged into one core; each counts as its own.
    for (int i = 0; i < 6; ++i) unknown.push_back({i, -1, -1});
    // One hundred cores must come back as 64 groups.
    for (int i = 0; i < 100; ++i) many.push_back({i, 0, i});
    // Processors 0 and 4 both have core id 0 but sit in packages 0 and 1, so grouping by core id
    // alone would give 4 cores instead of 8.
    for (int i = 0; i < 8; ++i) twoPackages.push_back({i, i / 4, i % 4});  // core ids repeat
    const Case cases[] = {
        {"8 cores, 16 threads", smt, 8, 2},
        {"no SMT", plain, 15, 1},
        {"unknown topology", unknown, 6, 1},
        {"more than 64 cores", many, 64, 1},
        {"two packages", twoPackages, 8, 1},
    };
    for (const Case& c : cases) {
        const auto cores = groupCpusByCore(c.cpus);
        EXPECT_EQ(cores.size(), c.cores) << c.name;
        ASSERT_FALSE(cores.empty()) << c.name;
        EXPECT_EQ(cores[0].size(), c.firstCoreCpus) << c.name;
    }
    // Processors 3 and 11 share core id 3, since 11 % 8 = 3.
    EXPECT_EQ(groupCpusByCore(smt)[3], (std::vector<int>{3, 11}));
    EXPECT_FALSE(detectCpuCores().empty());
}

TEST(CpuFeatures, ProbeAgreesWithTheFeatureWord) {
    const CpuInfo info = probeCpu();
    const uint32_t word = cpuFeatureWord();
    EXPECT_EQ(word, cachedCpuFeatureWord());
    EXPECT_EQ(info.avx, (word & kCpuFeatureAvx) != 0);
    if (!info.avx) {
        EXPECT_FALSE(info.fma);
    }
    if (info.vendor == "GenuineIntel" || info.vendor == "AuthenticAMD") {
        EXPECT_GT(info.l1Data, 0u);
    } else {
        // For any other vendor the feature word must be empty, which by the comparison above also
        // means that AVX is reported as absent.
        EXPECT_EQ(word, 0u);
    }
}

}  // namespace
}  // namespace velkora
