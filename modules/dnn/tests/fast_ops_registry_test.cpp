/*
 * Checks the switch that registers the convolution and inner product kernels as a pair. The empty
 * stubs only supply addresses to compare. The registration is global, so the fixture clears it
 * after each test. setFastOps takes the AVX answer as an argument, which lets both answers be
 * tested on one machine, while set_fast_ops asks the CPU.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "velkora/dnn/fast_ops_registry.h"

namespace velkora {
namespace {

void convolution(float*, const float*, const void*, size_t, size_t, size_t, size_t, size_t, size_t,
                 size_t, size_t, int32_t, size_t, size_t, const ConvKernelOutputParams*, int32_t,
                 const float*, const ConvKernelBlocking*) {}
void innerProduct(float*, const uint8_t*, const float*, size_t, size_t) {}

struct Registry : ::testing::Test {
    void TearDown() override { detail::setFastOps(nullptr, nullptr, true); }
    static bool on() { return externalKernelsOff == 0; }
};

TEST_F(Registry, RegistersBothKernelsOnlyWithAvx) {
    EXPECT_FALSE(detail::setFastOps(convolution, innerProduct, false));
    EXPECT_FALSE(on());
    EXPECT_EQ(fastConvolutionKernel, nullptr);

    EXPECT_TRUE(detail::setFastOps(convolution, innerProduct, true));
    EXPECT_TRUE(on());
    EXPECT_EQ(fastConvolutionKernel, &convolution);
    EXPECT_EQ(fastInnerProductKernel, &innerProduct);
    EXPECT_EQ(requireFastConvolutionKernel("f"), &convolution);

    // Removal answers the AVX question although it registers nothing.
    EXPECT_TRUE(detail::setFastOps(nullptr, nullptr, true));
    EXPECT_FALSE(on());
    EXPECT_EQ(fastInnerProductKernel, nullptr);
}

TEST_F(Registry, HalfAPairRegistersNothing) {
    // A full pair goes in first, so the incomplete one that follows has to remove something and
    // not merely fail to add it.
    detail::setFastOps(convolution, innerProduct, true);
    detail::setFastOps(convolution, nullptr, true);
    EXPECT_FALSE(on());
    EXPECT_EQ(fastConvolutionKernel, nullptr);
    detail::setFastOps(nullptr, innerProduct, true);
    EXPECT_FALSE(on());
    EXPECT_EQ(fastInnerProductKernel, nullptr);
}

TEST_F(Registry, LayerWithoutAKernelGetsALibraryError) {
    // The unary plus turns both lambdas into plain function pointers of one type, which the braced
    // list needs to be deduced.
    for (auto require : {+[] { requireFastConvolutionKernel("ConvolutionLayer::forward"); },
                         +[] { requireFastInnerProductKernel("FullyConnected::forward"); }}) {
        try {
            require();
            ADD_FAILURE() << "no error";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsAssert);
            EXPECT_NE(e.func.find("::forward"), std::string::npos);
        }
    }
}

TEST_F(Registry, FollowsTheImageLibrarysAvxAnswer) {
    const bool avx = cv::checkHardwareSupport(CV_CPU_AVX);
    // The return value reports AVX support, so the expectation follows the machine that runs the
    // test.
    EXPECT_EQ(set_fast_ops(convolution, innerProduct), avx);
    EXPECT_EQ(on(), avx);
}

}  // namespace
}  // namespace velkora
