/*
 * Tests that failed checks surface as exceptions the caller can catch, with the exact message
 * text, and that this also holds across parallelFor. The check macros throw CheckFailure, while
 * the OpenCV-style assertion throws cv::Exception. The last test covers the scoped OpenCV thread
 * count.
 */
#include "velkora/core/check.h"
#include "velkora/core/cv_error.h"
#include "velkora/core/parallel.h"

#include <atomic>
#include <gtest/gtest.h>

namespace velkora {
namespace {

int failingCallee(int n) {
    VK_CHECK(n > 0) << "n must be positive";
    return n;
}

TEST(Core_Check, FailedCheckThrowsAndProcessGoesOn) {
    EXPECT_EQ(failingCallee(3), 3);
    try {
        failingCallee(-1);
        FAIL() << "no exception";
    } catch (const CheckFailure& e) {
        // what() is a fixed text; the condition and the streamed words are found in message()
        // only.
        EXPECT_STREQ(e.what(), "Unknown exception");
        EXPECT_EQ(e.message(), "Check failed: n > 0 n must be positive");
    }
    // Not a logic or runtime error: the entry point reports it as another exception.
    EXPECT_THROW(failingCallee(0), std::exception);
}

TEST(Core_Check, ComparisonChecksShowBothValues) {
    try {
        int a = 2, b = 5;
        VK_CHECK_EQ(a, b) << "sizes";
        FAIL();
    } catch (const CheckFailure& e) {
        EXPECT_EQ(e.message(), "Check failed: a == b (2 vs. 5) sizes");
    }
    // Equal values are the boundary that LE has to accept.
    EXPECT_NO_THROW(VK_CHECK_LE(1, 1));
}

TEST(Core_Check, ComparisonOperandsAreEvaluatedOnce) {
    int calls = 0;
    // Each call returns a new number, so a macro that evaluated its operand twice would show in
    // calls.
    auto next = [&calls] { return ++calls; };
    VK_CHECK_LT(next(), 10);
    EXPECT_EQ(calls, 1);
    try {
        VK_CHECK_EQ(next(), 7) << "counted";
        FAIL();
    } catch (const CheckFailure& e) {
        // The message shows the value that was compared, not one of a second call.
        EXPECT_EQ(e.message(), "Check failed: next() == 7 (2 vs. 7) counted");
    }
    EXPECT_EQ(calls, 2);
    // Still one statement in an if-else chain.
    if (calls == 2)
        VK_CHECK_GE(next(), 3);
    else
        FAIL();
    // The third call returned 3, which passes GE, so a passing check also evaluates its operand
    // once.
    EXPECT_EQ(calls, 3);
}

TEST(Core_Check, FatalThrows) {
    try {
        VK_FATAL() << "uhoh";
        FAIL();
    } catch (const CheckFailure& e) {
        EXPECT_EQ(e.message(), "uhoh");
    }
}

TEST(Core_CvError, AssertionCarriesCodeAndFunction) {
    try {
        // The condition is a plain false, so err can only have come from the text argument.
        VK_CV_ASSERT_TEXT(false, "mask.type() == 0", "velkora::someFunction");
        FAIL();
    } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.func, "velkora::someFunction");
        EXPECT_EQ(e.err, "mask.type() == 0");
    }
}

TEST(Core_Parallel, ExceptionInBodyReachesCaller) {
    std::atomic<int> visited{0};
    auto body = [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            ++visited;
            VK_CHECK(i != 37) << "bad index";
        }
    };
    EXPECT_THROW(parallelFor(cv::Range(0, 1000), body), CheckFailure);
    std::atomic<long> sum{0};
    // A second loop after the throw shows that parallelFor still visits each index once. The sum
    // is atomic because ranges may run at the same time; 0 to 999 add up to 499500.
    parallelFor(cv::Range(0, 1000), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) sum += i;
    });
    EXPECT_EQ(sum.load(), 999L * 1000 / 2);
}

TEST(Core_Parallel, ThreadGuardRestoresCount) {
    const int before = cv::getNumThreads();
    try {
        ScopedCvThreads guard(1);
        EXPECT_EQ(cv::getNumThreads(), 1);
        // Leaving by an exception means the count can only be restored by the guard's destructor
        // during unwinding.
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(cv::getNumThreads(), before);
}

}  // namespace
}  // namespace velkora
