/*
 * Checks the stylization functions on small synthetic textures: where the default regions land,
 * what cartoonifyRegions does to flat, black and lined images, and how stylizeTexture treats a
 * given, a null and an out-of-range region. Both functions edit the texture in place, so the tests
 * that compare pixels take a clone() before the call.
 */
#include "velkora/faces/texture_stylization.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"

namespace velkora {
namespace {

// Each axis scales on its own: at 512 x 1024 the second region's x is 1635 / 4 = 408.75, so 409,
// and its 210 x 210 size becomes 52 x 105, since 52.5 also rounds to even.
TEST(TextureStylization, DefaultRegionsScaleToTheTexture) {
    struct Case {
        cv::Size size;
        std::vector<cv::Rect> expect;
    } cases[] = {
        {{2048, 2048}, {{0, 0, 1536, 1536}, {1635, 717, 210, 210}, {1734, 312, 216, 204}}},
        // 817.5 and 358.5 round to even.
        {{1024, 1024}, {{0, 0, 768, 768}, {818, 358, 105, 105}, {867, 156, 108, 102}}},
        {{512, 1024}, {{0, 0, 384, 768}, {409, 358, 52, 105}, {434, 156, 54, 102}}},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultStylizationRegions(c.size), c.expect) << c.size;
}

TEST(TextureStylization, UniformRegionIsUnchangedByDarkening) {
    cv::Mat tex(64, 64, CV_8UC3, cv::Scalar(40, 120, 200));
    const cv::Mat before = tex.clone();
    // The second rectangle lies inside the first, so its pixels belong to both regions.
    cartoonifyRegions({cv::Rect(0, 0, 64, 64), cv::Rect(10, 10, 20, 20)}, tex);
    // HLS round trip of one colour may move a level; nothing darkens.
    cv::Mat diff;
    cv::absdiff(tex, before, diff);
    double maxDiff = 0;
    // minMaxLoc with more than one channel is an error, hence the one-channel view.
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 1.0);
}

TEST(TextureStylization, BlackPixelsKeepTheirLightness) {
    cv::Mat tex = cv::Mat::zeros(32, 32, CV_8UC3);
    cartoonifyRegions({cv::Rect(0, 0, 32, 32)}, tex);
    EXPECT_EQ(cv::countNonZero(tex.reshape(1)), 0);
}

TEST(TextureStylization, ThinDarkLineTurnsDarkerOnlyNearIt) {
    cv::Mat tex(64, 64, CV_8UC3, cv::Scalar(180, 180, 180));
    cv::line(tex, {32, 0}, {32, 63}, cv::Scalar(120, 120, 120), 1);
    const cv::Mat before = tex.clone();
    cartoonifyRegions({cv::Rect(0, 0, 64, 64)}, tex);
    // Column 32 is on the line; column 5 is 27 pixels away and must match exactly.
    EXPECT_LT(tex.at<cv::Vec3b>(20, 32)[0], before.at<cv::Vec3b>(20, 32)[0]);
    EXPECT_EQ(tex.at<cv::Vec3b>(20, 5), before.at<cv::Vec3b>(20, 5));
}

TEST(TextureStylization, GivenRegionIsOnlySmoothed) {
    cv::Mat tex(96, 96, CV_8UC3);
    cv::RNG(5).fill(tex, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat before = tex.clone();
    const cv::Rect region(16, 16, 48, 48);
    stylizeTexture(tex, &region);
    cv::Mat outside = tex.clone();
    // Putting the old region back leaves only changes outside it to show in the norm.
    before(region).copyTo(outside(region));
    EXPECT_EQ(cv::norm(outside, before, cv::NORM_INF), 0.0);  // nothing outside the region moved
    cv::Mat inside = tex(region);
    cv::Scalar meanBefore, sdBefore, meanAfter, sdAfter;
    cv::meanStdDev(before(region), meanBefore, sdBefore);
    cv::meanStdDev(inside, meanAfter, sdAfter);
    // Uniform codes 0 to 255 deviate by about 74, so the limit is near 59; only channel 0 is
    // checked.
    EXPECT_LT(sdAfter[0], sdBefore[0] * 0.8);  // noise is smoothed
}

TEST(TextureStylization, WholeTextureWithoutRegionRuns) {
    cv::Mat tex(256, 256, CV_8UC3);
    cv::RNG(9).fill(tex, cv::RNG::UNIFORM, 0, 256);
    stylizeTexture(tex, nullptr);
    EXPECT_EQ(tex.type(), CV_8UC3);
    EXPECT_EQ(tex.size(), cv::Size(256, 256));
}

TEST(TextureStylization, RegionOutsideTheTextureRaises) {
    cv::Mat tex(32, 32, CV_8UC3, cv::Scalar::all(1));
    // 20 + 40 = 60 runs past the 32-pixel side.
    const cv::Rect region(20, 20, 40, 40);
    EXPECT_THROW(stylizeTexture(tex, &region), cv::Exception);
}

}  // namespace
}  // namespace velkora
