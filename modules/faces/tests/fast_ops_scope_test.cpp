#include "velkora/fastops/fast_ops_scope.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <xmmintrin.h>

#include "faces_test_support.h"
#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/fastops/thread_pool.h"

namespace velkora {
namespace {

constexpr unsigned kMaskBits = 0x1F80;
constexpr unsigned kFlushToZero = 0x8000;

// Restores the whole control register, whatever a test leaves behind.
struct SavedMxcsr {
    unsigned value = _mm_getcsr();
    ~SavedMxcsr() { _mm_setcsr(value); }
};

TEST(FaceFastOpsScope, TrappingScopeRestoresTheMasksWhenLeftByAnException) {
    if (!cv::checkHardwareSupport(CV_CPU_AVX)) GTEST_SKIP() << "no AVX: the scope changes nothing";
    SavedMxcsr saved;
    _mm_setcsr((saved.value & ~kMaskBits & ~kFlushToZero) | 0x1F00);  // all masked but invalid-operation
    const unsigned before = _mm_getcsr();
    try {
        FastOpsScope scope(true);
        EXPECT_NE(_mm_getcsr() & kFlushToZero, 0u);
        // Masks changed inside the scope are put back when it ends.
        _mm_setcsr(_mm_getcsr() | kMaskBits);
        EXPECT_EQ(externalKernelsOff, 0);
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
    }
    const unsigned after = _mm_getcsr();
    EXPECT_EQ(after & kMaskBits, before & kMaskBits);
    EXPECT_NE(after & kFlushToZero, 0u);  // flush-to-zero is not undone
    EXPECT_NE(externalKernelsOff, 0);
    EXPECT_EQ(fastConvolutionKernel, nullptr);
}

TEST(FaceFastOpsScope, NonTrappingScopeLeavesTheControlRegister) {
    SavedMxcsr saved;
    const unsigned before = _mm_getcsr();
    {
        FastOpsScope scope(false);
        EXPECT_EQ(_mm_getcsr(), before);
        EXPECT_EQ(externalKernelsOff == 0, cv::checkHardwareSupport(CV_CPU_AVX));
    }
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_NE(externalKernelsOff, 0);
}

TEST(FaceFastOpsScope, WithoutAvxLogsAndStartsNothing) {
    // With optimisations off the library reports no AVX.
    struct Optimized {
        ~Optimized() { cv::setUseOptimized(true); }
    } restore;
    cv::setUseOptimized(false);
    ASSERT_FALSE(cv::checkHardwareSupport(CV_CPU_AVX));
    SavedMxcsr saved;
    const unsigned before = _mm_getcsr();
    testing::LogCapture log;
    {
        FastOpsScope scope(true);
        EXPECT_EQ(log.count(google::GLOG_INFO, "AVX support disabled, set_fast_ops disabled"), 1);
        EXPECT_NE(externalKernelsOff, 0);
        EXPECT_EQ(fastOpsWorkerCount(), 0u);
        EXPECT_EQ(_mm_getcsr(), before);
    }
    EXPECT_EQ(_mm_getcsr(), before);
    EXPECT_EQ(log.count(google::GLOG_INFO, "AVX support enabled, set_fast_ops enabled"), 0);
}

}  // namespace
}  // namespace velkora
