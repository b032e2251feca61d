/*
 * Tests bicubic sampling of float and 8-bit colour images at fractional positions. OpenCV's remap
 * serves as reference for the one-channel sampler, which in turn is the reference for the colour
 * one, and that for sampling several images at once. Further cases cover masks, NaN positions and
 * rejected input. Images come from fixed seeds or constant values, or from OpenCV's default
 * generator, and rejected input is observed through checkMessage, which turns a failed check into
 * its text.
 */
#include "velkora/utils/bicubic_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"

namespace velkora {
namespace {

cv::Mat randomFloat(int rows, int cols) {
    cv::Mat m(rows, cols, CV_32FC1);
    cv::RNG rng(3);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
}

// Only CheckFailure is caught; other exceptions reach the test framework. The text "no failure"
// stands for a call that returned, so the tests compare against it.
std::string checkMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const CheckFailure& e) {
        return e.message();
    }
    return "no failure";
}

TEST(Utils_InterpolateBicubic, ExactAtPixelsAndCloseToRemap) {
    const cv::Mat image = randomFloat(7, 9);
    // At whole coordinates one tap has weight 1 and the others 0, so the pixel must come back
    // exactly, without a tolerance.
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            ASSERT_EQ(interpolateBicubic(image, cv::Point2f(float(x), float(y)), nullptr),
                      image.at<float>(y, x));

    // Positions on remap's 1/32 grid, some well outside the image.
    cv::Mat mapX(1, 0, CV_32F), mapY(1, 0, CV_32F);
    // Steps of 7/32 and 5/32 are exact in float, so the sums stay on the grid. Elsewhere remap
    // would round the position and the two results would differ for that reason alone.
    for (float y = -3; y <= image.rows + 2; y += 7 / 32.f)
        for (float x = -3; x <= image.cols + 2; x += 5 / 32.f) {
            mapX.push_back(x);
            mapY.push_back(y);
        }
    // push_back appends rows; this turns the column into the single row that the loop below
    // indexes.
    mapX = mapX.reshape(1, 1);
    mapY = mapY.reshape(1, 1);
    cv::Mat reference;
    // Replicating the border matches a sampler that clamps its taps to the nearest edge pixel.
    cv::remap(image, reference, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    for (int k = 0; k < mapX.cols; ++k) {
        const cv::Point2f p(mapX.at<float>(k), mapY.at<float>(k));
        ASSERT_NEAR(interpolateBicubic(image, p, nullptr), reference.at<float>(k), 1e-3) << p;
    }
}

TEST(Utils_InterpolateBicubic, ColourMatchesOneChannelPerChannel) {
    cv::Mat colour(6, 5, CV_8UC4);
    cv::randu(colour, 0, 256);
    std::vector<cv::Mat> planes;
    cv::split(colour, planes);
    cv::Mat three;
    // Dropping the fourth channel keeps the order of the others, so rgb[k] and planes[k] hold the
    // same data.
    cv::cvtColor(colour, three, cv::COLOR_BGRA2BGR);
    for (const cv::Point2f p : {cv::Point2f(1.25f, 2.5f), cv::Point2f(-0.5f, 4.75f),
                                cv::Point2f(4.9f, 0.1f), cv::Point2f(2, 3)}) {
        const cv::Scalar four = interpolateBicubicColor(colour, p, nullptr);
        const cv::Scalar rgb = interpolateBicubicColor(three, p, nullptr);
        for (int k = 0; k < 4; ++k) {
            cv::Mat plane;
            // The one-channel sampler accepts only CV_32FC1.
            planes[k].convertTo(plane, CV_32F);
            const float expected = interpolateBicubic(plane, p, nullptr);
            EXPECT_NEAR(four[k], expected, 1e-3) << p << " " << k;
            if (k < 3) {
                EXPECT_NEAR(rgb[k], expected, 1e-3) << p << " " << k;
            }
        }
        // The channel that a three-channel image lacks is reported as 0.
        EXPECT_EQ(rgb[3], 0);
    }
}

TEST(Utils_InterpolateBicubic, MaskLeavesTapsOutAndRenormalises) {
    // Masked pixels hold a wild value that must not leak into the result.
    cv::Mat image(6, 6, CV_32FC1, cv::Scalar(5));
    cv::Mat mask(6, 6, CV_8UC1, cv::Scalar(255));
    image(cv::Rect(2, 2, 2, 2)).setTo(1000);
    mask(cv::Rect(2, 2, 2, 2)).setTo(0);
    cv::Mat colour(6, 6, CV_8UC3, cv::Scalar(5, 6, 7));
    colour(cv::Rect(2, 2, 2, 2)).setTo(cv::Scalar(250, 250, 250));
    // At (2.5, 2.5) the 4x4 taps cover pixels 1 to 4 each way, and the masked square takes out the
    // inner four. The other twelve all hold 5, so the result is 5 only if their weights are scaled
    // back to a sum of 1.
    for (const cv::Point2f p : {cv::Point2f(2.5f, 2.5f), cv::Point2f(1.3f, 3.7f), cv::Point2f(4, 1)}) {
        EXPECT_NEAR(interpolateBicubic(image, p, &mask), 5, 1e-4) << p;
        const cv::Scalar c = interpolateBicubicColor(colour, p, &mask);
        EXPECT_NEAR(c[0], 5, 1e-4);
        EXPECT_NEAR(c[2], 7, 1e-4);
    }
    // At a pixel only that pixel has weight: masking it leaves nothing.
    EXPECT_TRUE(std::isnan(interpolateBicubic(image, {2, 3}, &mask)));
    const cv::Scalar none = interpolateBicubicColor(colour, {2, 3}, &mask);
    // With no weight left all four entries are NaN, including the fourth, which is 0 for a NaN
    // position below.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(none[k])) << k;
}

TEST(Utils_InterpolateBicubic, NanPointsAndBadInput) {
    const cv::Mat image = randomFloat(4, 4);
    const float nan = std::nanf("");
    // One NaN coordinate is enough, in x or in y.
    EXPECT_TRUE(std::isnan(interpolateBicubic(image, {nan, 1}, nullptr)));
    EXPECT_TRUE(std::isnan(interpolateBicubic(image, {1, nan}, nullptr)));
    const cv::Scalar c = interpolateBicubicColor(cv::Mat(4, 4, CV_8UC3), {nan, 0}, nullptr);
    EXPECT_TRUE(std::isnan(c[0]) && std::isnan(c[1]) && std::isnan(c[2]));
    EXPECT_EQ(c[3], 0);

    const cv::Mat smallMask(2, 2, CV_8UC1, cv::Scalar(255));
    // The exact text is compared, with OpenCV's type macros expanded in it. The numbers are type
    // codes, depth + (channels - 1) * 8: CV_32FC1 is 5, CV_32FC3 is 5 + 16 = 21 and CV_8UC3 is 16.
    EXPECT_EQ(checkMessage([] { interpolateBicubic(cv::Mat(3, 3, CV_8UC1), {1, 1}, nullptr); }),
              "Check failed: image.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3)) (0 vs. 5) ");
    EXPECT_EQ(checkMessage([] { interpolateBicubicColor(cv::Mat(3, 3, CV_32FC3), {1, 1}, nullptr); }),
              "Check failed: image.type() == (((0) & ((1 << 3) - 1)) + (((channelsCount)-1) << 3)) "
              "(21 vs. 16) ");
    EXPECT_NE(checkMessage([] { interpolateBicubicColor(cv::Mat(3, 3, CV_8UC(5)), {1, 1}, nullptr); }),
              "no failure");
    // The mask must have the size of the image: here it is 2x2 against 4x4.
    EXPECT_NE(checkMessage([&] { interpolateBicubic(image, {1, 1}, &smallMask); }), "no failure");
    // An empty image of the right type has no pixel to clamp to.
    EXPECT_NE(checkMessage([] { interpolateBicubic(cv::Mat(0, 0, CV_32FC1), {0, 0}, nullptr); }), "no failure");
    EXPECT_NE(checkMessage([] { interpolateBicubicColor(cv::Mat(), {0, 0}, nullptr); }), "no failure");
}

// The transfer samples its textures through one call per texel: every value must be the
// one-image sampler's, bit for bit, inside, on and far beyond the border.
TEST(Utils_InterpolateBicubic, SeveralImagesAtOnceSampleAsOneByOne) {
    cv::RNG rng(5);
    std::vector<cv::Mat> images;
    // Channel counts are mixed and 3 occurs twice, but all images share one size, as the call
    // requires.
    for (int channels : {3, 1, 4, 3, 2}) {
        images.emplace_back(6, 11, CV_8UC(channels));
        rng.fill(images.back(), cv::RNG::UNIFORM, 0, 256);
    }
    const float nan = std::nanf("");
    // Two corner pixels, two points just over an edge, one far outside and one NaN.
    std::vector<cv::Point2f> points = {{0, 0}, {10, 5}, {-0.5f, 2.25f}, {10.75f, -1.5f}, {-40, 300}, {nan, 1}};
    for (int k = 0; k < 200; ++k) points.emplace_back(rng.uniform(-3.f, 14.f), rng.uniform(-3.f, 9.f));
    std::vector<cv::Scalar> together(images.size());
    for (const cv::Point2f& p : points) {
        SCOPED_TRACE(cv::format("(%g, %g)", p.x, p.y));
        interpolateBicubicColors(images.data(), images.size(), p, together.data());
        for (size_t i = 0; i < images.size(); ++i) {
            const cv::Scalar alone = interpolateBicubicColor(images[i], p, nullptr);
            for (int c = 0; c < 4; ++c) {
                // NaN is unequal to itself, so it needs its own comparison.
                if (std::isnan(alone[c])) {
                    EXPECT_TRUE(std::isnan(together[i][c])) << i << " " << c;
                } else {
                    EXPECT_EQ(together[i][c], alone[c]) << i << " " << c;
                }
            }
        }
    }
    // Same type but different widths, so the size rule alone is what rejects them.
    const cv::Mat mixed[] = {cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 5, CV_8UC3)};
    cv::Scalar out[2];
    EXPECT_NE(checkMessage([&] { interpolateBicubicColors(mixed, 2, {1, 1}, out); }), "no failure");
    const cv::Mat floats[] = {cv::Mat(4, 4, CV_32FC1)};
    EXPECT_NE(checkMessage([&] { interpolateBicubicColors(floats, 1, {1, 1}, out); }), "no failure");
}

}  // namespace
}  // namespace velkora
