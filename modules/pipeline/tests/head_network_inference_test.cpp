/*
 * Runs inferHeadNetwork on a plain grey face against constant networks, so one sampled pixel is
 * enough to tell which network answered and how its planes were converted. The store is never
 * passed to the call: a MemoryStore alive in the test is what supplies the network, and it has to
 * be filled first. The last test repeats the call in a child process with little address space,
 * and hands the result back as an exit code.
 */
#include "velkora/pipeline/head_network_inference.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <opencv2/core/utility.hpp>

#include "head_prediction_fixtures.h"

namespace velkora {
namespace {

using testing::deepLearningName;
namespace names = resource_names::deep_learning;

// The six maps are output references of the call. empty() holds only if none of them was written,
// which is how the failure test proves that no partial result escapes.
struct Outputs {
    cv::Mat hairTexture, fullGeometry, baldTexture, baldGeometry, hairMask, haircutMask;
    int run(const cv::Mat& face, const cv::Scalar& hairColor, bool rotationCorrection) {
        return inferHeadNetwork(face, hairColor, rotationCorrection, hairTexture, fullGeometry, baldTexture,
                                baldGeometry, hairMask, haircutMask);
    }
    bool empty() const {
        return hairTexture.empty() && fullGeometry.empty() && baldTexture.empty() && baldGeometry.empty() &&
               hairMask.empty() && haircutMask.empty();
    }
};

cv::Mat grey(int side) { return cv::Mat(side, side, CV_8UC3, cv::Scalar(120, 120, 120)); }

TEST(Pipeline_InferHeadNetwork, TheRotationFlagChoosesTheNetwork) {
    testing::MemoryStore store;
    testing::HeadPlanes upright, turned;
    upright.bald = -0.5f;  // bald geometry 0.25
    turned.bald = 0.f;     // 0.5
    store.put(deepLearningName(names::kHeadNet), testing::constantHeadNetwork(upright));
    store.put(deepLearningName(names::kRotatedHeadNet), testing::constantHeadNetwork(turned));
    struct Case {
        bool rotationCorrection;
        float baldGeometry;
    } cases[] = {{false, 0.25f}, {true, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotationCorrection);
        Outputs out;
        ASSERT_EQ(out.run(grey(512), cv::Scalar(10, 20, 30, 0), c.rotationCorrection), 0);
        // Only the bald plane differs between the two networks, so 0.25 or 0.5 here identifies the
        // one that ran.
        EXPECT_FLOAT_EQ(out.baldGeometry.at<float>(40, 40), c.baldGeometry);
        struct Map {
            const cv::Mat& image;
            cv::Size size;
            int type;
        } maps[] = {{out.hairTexture, {512, 512}, CV_8UC3}, {out.fullGeometry, {256, 256}, CV_32FC1},
                    {out.baldTexture, {512, 512}, CV_8UC3}, {out.baldGeometry, {256, 256}, CV_32FC1},
                    {out.hairMask, {512, 512}, CV_32FC1},   {out.haircutMask, {512, 512}, CV_32FC1}};
        for (const Map& m : maps) {
            EXPECT_EQ(m.image.size(), m.size);
            EXPECT_EQ(m.image.type(), m.type);
        }
    }
}

TEST(Pipeline_InferHeadNetwork, ColoursTheHairByTheMultipliersOnOneThread) {
    testing::MemoryStore store;
    testing::HeadPlanes planes;
    planes.blue = 1.f;  // bald texture (255, 127, 0)
    planes.red = -1.f;
    store.put(deepLearningName(names::kHeadNet), testing::constantHeadNetwork(planes));
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    // Read back instead of assuming 3, because OpenCV's threading backend may settle on another
    // count. The later check shows that the call restores the caller's setting.
    const int three = cv::getNumThreads();
    Outputs out;
    // Multipliers of 1: the colour itself, rounded half to even and saturated.
    ASSERT_EQ(out.run(grey(512), cv::Scalar(200.4, -5, 100.5, 0), false), 0);
    EXPECT_EQ(cv::getNumThreads(), three);
    cv::setNumThreads(threads);
    // The multiplier plane of 0 becomes a multiplier of 1, so 200.4 gives 200, -5 saturates to 0
    // and 100.5 goes to the even 100.
    EXPECT_EQ(out.hairTexture.at<cv::Vec3b>(200, 300), cv::Vec3b(200, 0, 100));
    EXPECT_EQ(out.baldTexture.at<cv::Vec3b>(200, 300), cv::Vec3b(255, 127, 0));
    // The mask's last row is cleared, and with it the multipliers.
    EXPECT_EQ(out.hairTexture.at<cv::Vec3b>(511, 300), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(out.hairMask.at<float>(511, 300), 0.f);
    EXPECT_FLOAT_EQ(out.hairMask.at<float>(200, 300), 1.f);
    EXPECT_EQ(cv::norm(out.hairMask, out.haircutMask, cv::NORM_INF), 0.0);
}

// Room for the network, not for its 296 MB working tensors: 3 when the code is 14 and
// every output is untouched.
int inferUnderMemoryLimit() {
    testing::limitAddressSpace(200);
    Outputs out;
    const int code = out.run(grey(512), cv::Scalar(10, 20, 30, 0), false);
    return code == kHeadNetworkFailure && out.empty() ? 3 : 4;
}

TEST(Pipeline_InferHeadNetworkDeathTest, ANetworkThatCannotReserveItsTensorsGivesCode14) {
    testing::MemoryStore store;
    store.put(deepLearningName(names::kHeadNet), testing::constantHeadNetwork({}));
    // In this style the child starts the test program again and runs this test up to the death
    // statement. It therefore fills its own store, and the memory limit never touches the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Under the address sanitizer a failed allocation must come back as null, as it does
    // without it; the child reads the options when it starts.
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
    EXPECT_EXIT(std::_Exit(inferUnderMemoryLimit()), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace velkora
