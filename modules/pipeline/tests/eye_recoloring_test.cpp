/*
 * Checks the recolouring of the eyes in a head texture, where a mask from the resource store says
 * which texels are iris (255) and which are sclera (lower values such as 128). Each test puts a
 * mask into an in-memory store, runs recolorEyes on a texture in place and compares single texels
 * with values worked out by hand. The target colour comes from the parameters if they are set,
 * otherwise from the estimates, and unusable estimates leave the texture as it was. A bad mask or
 * texture has to fail a check before any texel changes.
 */
#include "velkora/pipeline/eye_recoloring.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/resources/testing/memory_store.h"

namespace velkora {
namespace {

using testing::checkMessage;

const std::string kTemplateDir = "templates/mobile";
const std::string kMaskName = "templates/mobile/template_eyes_mask.png";
// NaN in every channel stands for a colour that was not given, both for parameters and for
// estimates.
const cv::Scalar kUnset = cv::Scalar::all(std::numeric_limits<double>::quiet_NaN());

// PNG is lossless, so mask values such as 128 come back exactly as they were written.
std::string png(const cv::Mat& image) {
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// Iris texels at x 100..103 of row 10, sclera texels (mask 128) at x 200 of row 10.
struct EyesFixture {
    // The texture is larger than the mask, which leaves a strip on the right and at the bottom
    // that must stay untouched. Random content makes a stray change there easy to notice; the
    // texels with expected values are set explicitly below.
    EyesFixture() : mask(2048, 2048, CV_8UC1, cv::Scalar(0)), texture(2100, 2100, CV_8UC3) {
        cv::randu(texture, 0, 256);
        for (int x = 100; x < 104; ++x) mask.at<uchar>(10, x) = 255;
        mask.at<uchar>(10, 200) = 128;
        // The iris texels differ in brightness because the shift is weighted by it. The expected
        // values fit a full shift for 102 and 200, half for 51 and none for black.
        texture.at<cv::Vec3b>(10, 100) = {102, 102, 102};
        texture.at<cv::Vec3b>(10, 101) = {51, 40, 20};
        texture.at<cv::Vec3b>(10, 102) = {0, 0, 0};
        texture.at<cv::Vec3b>(10, 103) = {200, 10, 10};
        texture.at<cv::Vec3b>(10, 200) = {10, 20, 30};
        store.put(kMaskName, png(mask));
    }
    testing::MemoryStore store;
    cv::Mat mask, texture;
};

TEST(Pipeline_RecolorEyes, TargetsFromParametersOrBrightenedEstimates) {
    // Expected texels computed by hand from the shift and blend rules, rounded half to even.
    struct Case {
        const char* what;
        // The iris comes first here, while recolorEyes takes the sclera estimate before the iris
        // estimate.
        cv::Scalar irisParameter, scleraParameter, irisEstimate, scleraEstimate;
        // For the grey target the shift is (61.75, 61.75, 58.62). So 102 becomes 163.75, stored as
        // 164; 51 gets half the shift and becomes 82; black stays; 200 is cut off at 255.
        cv::Vec3b iris[4];  // the texels (102, 102, 102), (51, 40, 20), black, (200, 10, 10)
        // Mask 128 moves the texel about half of the way to the target: with target (50, 60, 70)
        // the first channel goes from 10 to 30 and the second from 20 to 40.
        cv::Vec3b sclera;   // the texel (10, 20, 30) under mask 128
    } cases[] = {
        // Iris (20, 30, 60) is brightened by 2.125 to (42.5, 63.75, 127.5); sclera
        // (100, 100, 100) by 1.9125 to 191.25.
        {"dark estimates", kUnset, kUnset, {20, 30, 60, 0}, {100, 100, 100, 0},
         {{94, 108, 188}, {47, 43, 63}, {0, 0, 0}, {192, 16, 96}}, {100, 105, 110}},
        // A bright sclera estimate stays as it is.
        {"bright sclera", kUnset, kUnset, {20, 30, 60, 0}, {220, 220, 220, 0},
         {{94, 108, 188}, {47, 43, 63}, {0, 0, 0}, {192, 16, 96}}, {115, 120, 125}},
        // Parameters are used without the brightness floor.
        {"parameters", {20, 30, 60, 0}, {50, 60, 70, 0}, {1, 1, 1, 0}, {1, 1, 1, 0},
         {{78, 85, 121}, {39, 31, 29}, {0, 0, 0}, {176, 0, 29}}, {30, 40, 50}},
        // A grey target needs no correction: the shift is target - template.
        {"grey parameter", {100, 100, 100, 0}, {50, 60, 70, 0}, kUnset, kUnset,
         {{164, 164, 161}, {82, 71, 49}, {0, 0, 0}, {255, 72, 69}}, {30, 40, 50}},
        {"saturated parameter", {200, 100, 50, 0}, {50, 60, 70, 0}, kUnset, kUnset,
         {{255, 81, 69}, {132, 30, 4}, {0, 0, 0}, {255, 0, 0}}, {30, 40, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EyesFixture f;
        HeadPipelineParameters parameters;
        parameters.eye_iris_color = c.irisParameter;
        parameters.eye_sclera_color = c.scleraParameter;
        const cv::Mat before = f.texture.clone();
        testing::LogCapture log;
        recolorEyes(kTemplateDir, parameters, f.texture, c.scleraEstimate, c.irisEstimate);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f.texture.at<cv::Vec3b>(10, 100 + i), c.iris[i]) << i;
        EXPECT_EQ(f.texture.at<cv::Vec3b>(10, 200), c.sclera);
        // The empty prefix matches every warning. Cases with parameters pass estimates that are
        // nearly black or NaN, so this also shows that unused estimates are not complained about.
        EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, ""), 0) << log.all();

        // Nothing outside the mask, nor outside the 2048 x 2048 region, changes.
        cv::Mat changed = (before != f.texture);
        cv::Mat anyChannel;
        // Puts each texel's three channels on one row and takes their maximum, so a change in a
        // single channel marks the texel.
        cv::reduce(changed.reshape(1, int(changed.total())), anyChannel, 1, cv::REDUCE_MAX);
        anyChannel = anyChannel.reshape(1, before.rows);
        cv::Mat outside(before.size(), CV_8UC1, cv::Scalar(255));
        // Clears the eye texels only within the mask's area; the strip beyond 2048 keeps 255 and
        // so remains part of the comparison.
        outside(cv::Rect(0, 0, 2048, 2048)).setTo(0, f.mask);
        EXPECT_EQ(cv::countNonZero(anyChannel & outside), 0);
    }
}

TEST(Pipeline_RecolorEyes, BlackEstimatesWarnAndKeepTheTemplateEyes) {
    EyesFixture f;
    const cv::Mat before = f.texture.clone();
    testing::LogCapture log;
    // Black cannot be scaled up to a minimum brightness, so no target can be derived from it.
    recolorEyes(kTemplateDir, HeadPipelineParameters(), f.texture, cv::Scalar(0, 0, 0, 0), cv::Scalar(0, 0, 0, 0));
    // Aimed at the template's own iris colour the shift stays below half a code.
    EXPECT_EQ(cv::norm(f.texture, before, cv::NORM_INF), 0);
    EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "The iris colour estimate "), 1) << log.all();
    EXPECT_EQ(log.countPrefix(google::GLOG_WARNING, "The sclera colour estimate "), 1) << log.all();

    // A NaN estimate (no eye pixels found) is handled the same way.
    testing::LogCapture nanLog;
    // The texture is still the original one at this point, so the second run starts from the same
    // state as the first.
    recolorEyes(kTemplateDir, HeadPipelineParameters(), f.texture, kUnset, kUnset);
    EXPECT_EQ(cv::norm(f.texture, before, cv::NORM_INF), 0);
    EXPECT_EQ(nanLog.countPrefix(google::GLOG_WARNING, ""), 2) << nanLog.all();
}

TEST(Pipeline_RecolorEyes, UncorrectableTargetLogsAndShiftsUncorrected) {
    EyesFixture f;
    HeadPipelineParameters parameters;
    // No texel can reach a negative channel value. The error is logged and the plain shift is
    // used: 102 - 48.25 = 53.75 gives 54, and the half-weighted 51 - 24.125 = 26.875 gives 27.
    parameters.eye_iris_color = {-10, 50, 100, 0};
    testing::LogCapture log;
    recolorEyes(kTemplateDir, parameters, f.texture, {100, 100, 100, 0}, {20, 30, 60, 0});
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Wrong color shift: "), 1) << log.all();
    // shift = target - template = (-48.25, 11.75, 58.62)
    EXPECT_EQ(f.texture.at<cv::Vec3b>(10, 100), cv::Vec3b(54, 114, 161));
    EXPECT_EQ(f.texture.at<cv::Vec3b>(10, 101), cv::Vec3b(27, 46, 49));
}

TEST(Pipeline_RecolorEyes, RejectsBadMaskAndTexture) {
    const cv::Scalar grey(100, 100, 100, 0);
    {
        // One texture goes through three refusals: no mask, a mask of the wrong size and a mask
        // with three channels. Each put uses the same name and takes the place of the previous
        // mask.
        testing::MemoryStore store;
        cv::Mat texture(2048, 2048, CV_8UC3, cv::Scalar::all(9));
        EXPECT_NE(checkMessage([&] { recolorEyes(kTemplateDir, HeadPipelineParameters(), texture, grey, grey); }).find(kMaskName),
                  std::string::npos);
        store.put(kMaskName, png(cv::Mat(1024, 1024, CV_8UC1, cv::Scalar(255))));
        EXPECT_NE(checkMessage([&] { recolorEyes(kTemplateDir, HeadPipelineParameters(), texture, grey, grey); }).find("[1024 x 1024]"),
                  std::string::npos);
        store.put(kMaskName, png(cv::Mat(2048, 2048, CV_8UC3, cv::Scalar::all(255))));
        EXPECT_NE(checkMessage([&] { recolorEyes(kTemplateDir, HeadPipelineParameters(), texture, grey, grey); }), "");
        // Checked after all three calls, so none of them may have written to the texture. The
        // reshape to one channel is needed because countNonZero accepts no more.
        EXPECT_EQ(cv::countNonZero(texture.reshape(1) != 9), 0);
    }
    // This fixture's mask is valid, so the failures below come from the texture alone: one row too
    // few, or a fourth channel.
    EyesFixture f;
    for (cv::Mat texture : {cv::Mat(2047, 2048, CV_8UC3, cv::Scalar::all(9)),
                            cv::Mat(2048, 2048, CV_8UC4, cv::Scalar::all(9))})
        EXPECT_NE(checkMessage([&] { recolorEyes(kTemplateDir, HeadPipelineParameters(), texture, grey, grey); }), "");
}

}  // namespace
}  // namespace velkora
