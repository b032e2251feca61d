/*
 * Stops the shared engine, then checks that a scope object publishes the kernel pointers and
 * starts workers on an AVX processor while it lives, and withdraws both when it ends.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "velkora/fastops/testing/fast_ops_environment.h"
#include "velkora/dnn/fast_ops_registry.h"
#include "velkora/fastops/fast_convolution.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/fastops/inner_product.h"

namespace velkora {

// Every test of this binary runs on a started engine.
const auto* const fastOpsEnvironment = ::testing::AddGlobalTestEnvironment(new FastOpsEnvironment);

namespace {

TEST(FastOpsScope, LendsTheKernelsWhileItLives) {
    stopFastOps(FastOpsEnvironment::state());
    const bool avx = cv::checkHardwareSupport(CV_CPU_AVX);
    {
        FastOpsScope scope;
        EXPECT_EQ(externalKernelsOff == 0, avx);
        if (avx) {
            EXPECT_EQ(fastConvolutionKernel, &fastConvolution);
            EXPECT_EQ(fastInnerProductKernel, &fastInnerProductU8);
            EXPECT_GT(fastOpsWorkerCount(), 0u);
        }
    }
    EXPECT_NE(externalKernelsOff, 0);
    EXPECT_EQ(fastConvolutionKernel, nullptr);
    EXPECT_EQ(fastOpsWorkerCount(), 0u);
    // The environment's engine was stopped at the top, so it is started again here for the tests
    // that run later in the same binary.
    startFastOps(resetFastOpsState(FastOpsEnvironment::state()), false);
}

}  // namespace
}  // namespace velkora
