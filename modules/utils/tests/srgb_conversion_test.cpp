/*
 * Tests the in-place conversion of 8-bit BGR images from Adobe RGB or Display P3 to sRGB.
 * Hand-picked pixels fix known values, and two tests run over all 2^24 colours, one against the
 * single-threaded result and one against LittleCMS. A further test sends a tagged photo through
 * the project's own reader and compares with ImageMagick. The outside tools are optional, and
 * tests that need them are skipped when they are absent.
 */
#include "velkora/utils/srgb_conversion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "velkora/core/parallel.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/utils/icc_profile_reader.h"
#include "velkora/utils/image_reader.h"
#include "velkora/core/testing/outside_judge.h"

#ifdef VELKORA_HAVE_LCMS2
#include <lcms2.h>

#include "velkora/utils/testing/display_p3_profile.h"
#endif

namespace velkora {
namespace {

// Wraps one pixel in a 1 x 1 image, since the conversion works on a whole matrix and overwrites
// it.
cv::Vec3b convertPixel(cv::Vec3b bgr, int space) {
    cv::Mat m(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
    convertIccToSrgb(m, space);
    return m.at<cv::Vec3b>(0, 0);
}

// Display P3 shares the sRGB tone curve, so its greys stay put. Adobe RGB uses a plain power
// curve, which moves grey 128 to 129 and 64 to 62. Colours also pass through a change of
// primaries, which is why red drops from 100 to 66 in the mixed pixel.
TEST(Utils_ConvertIccToSrgb, KnownPixels) {
    struct Case {
        int space;
        cv::Vec3b in, expected;  // blue, green, red
    } cases[] = {
        {IccColorSpace::AdobeRgb1998, {128, 128, 128}, {129, 129, 129}},
        {IccColorSpace::AdobeRgb1998, {64, 64, 64}, {62, 62, 62}},
        {IccColorSpace::AdobeRgb1998, {200, 150, 100}, {203, 151, 66}},
        {IccColorSpace::DisplayP3, {128, 128, 128}, {128, 128, 128}},
        {IccColorSpace::DisplayP3, {64, 64, 64}, {64, 64, 64}},
    };
    for (const auto& c : cases) EXPECT_EQ(convertPixel(c.in, c.space), c.expected) << c.in;

    // Black, white and the primaries stay; out-of-gamut parts clamp to 0 and 255.
    for (int space : {IccColorSpace::AdobeRgb1998, IccColorSpace::DisplayP3})
        for (const cv::Vec3b& px : {cv::Vec3b(0, 0, 0), cv::Vec3b(255, 255, 255), cv::Vec3b(255, 0, 0),
                                   cv::Vec3b(0, 255, 0), cv::Vec3b(0, 0, 255)})
            EXPECT_EQ(convertPixel(px, space), px) << space << " " << px;
}

TEST(Utils_ConvertIccToSrgb, LeavesOtherInputUnchanged) {
    cv::Mat colour(4, 5, CV_8UC3), grey(4, 5, CV_8UC1);
    cv::randu(colour, 0, 256);
    cv::randu(grey, 0, 256);
    const cv::Mat colourBefore = colour.clone(), greyBefore = grey.clone();
    testing::LogCapture log;
    // Of these three values only 3 and -1 are unknown; Unspecified is a valid "do nothing". A grey
    // image is left alone without a message whatever the space, so the colour image alone accounts
    // for the two errors.
    for (int space : {IccColorSpace::Unspecified, 3, -1}) {
        convertIccToSrgb(colour, space);
        convertIccToSrgb(grey, space);
        int adobe = IccColorSpace::AdobeRgb1998;
        convertIccToSrgb(grey, adobe);
    }
    EXPECT_EQ(cv::norm(colour, colourBefore, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(grey, greyBefore, cv::NORM_INF), 0);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Unknown icc profile color space!"), 2);  // colour only
}

TEST(Utils_ConvertIccToSrgb, RowsIndependentOfStriping) {
    // Every BGR triple once; a non-contiguous view checks the row step is honoured.
    cv::Mat all(4096, 4096 + 7, CV_8UC3);
    // Three spare columns lie to the left of the view and four to the right, so stepping by the
    // view's width instead of the row step would drift out of place.
    cv::Mat view = all.colRange(3, 4096 + 3);
    // The upper 12 bits of i choose the row and the lower 12 the column. For i = 0x010203 that is
    // row 16, column 515, holding blue 3, green 2, red 1.
    for (int i = 0; i < 1 << 24; ++i) view.at<cv::Vec3b>(i >> 12, i & 4095) = {uchar(i), uchar(i >> 8), uchar(i >> 16)};
    cv::Mat one = view.clone();
    int space = IccColorSpace::DisplayP3;
    convertIccToSrgb(view, space);
    {
        // The thread limit lasts only for this block, so the first conversion ran with the normal
        // setting.
        ScopedCvThreads single(1);
        convertIccToSrgb(one, space);
    }
    EXPECT_EQ(cv::norm(view, one, cv::NORM_INF), 0);
    EXPECT_EQ(all.at<cv::Vec3b>(5, 0), cv::Vec3b(0, 0, 0));  // outside the view: untouched
}

TEST(Utils_ConvertIccToSrgb, AdobePhotoAgreesWithImageMagick) {
    const std::string profiles = "/usr/share/color/icc/";
    if (!testing::haveCommand("convert") ||
        !testing::haveJudgeFile(profiles + "compatibleWithAdobeRGB1998.icc", "icc-profiles-free"))
        GTEST_SKIP() << "ImageMagick or icc-profiles-free missing";
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/velkora_srgb_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    // A colourful photo tagged Adobe RGB, and ImageMagick's own conversion of it.
    const std::string make =
        "cd '" + dir + "' && convert -size 96x64 gradient:red-blue \\( -size 64x96 gradient:green-yellow "
        "-rotate 90 \\) -compose blend -define compose:args=50 -composite -quality 100 "
        "-sampling-factor 1x1 -profile " + profiles + "compatibleWithAdobeRGB1998.icc adobe.jpg && "
        "convert adobe.jpg -profile " + profiles + "sRGB.icc srgb.png";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Starts as a value that is no known space, so the check below proves the reader recognised
    // the embedded profile.
    int space = -1;
    cv::Mat ours = imread(dir + "/adobe.jpg", cv::IMREAD_COLOR, &space);
    const cv::Mat reference = cv::imread(dir + "/srgb.png", cv::IMREAD_COLOR);
    // Both images are in memory by now, so the folder can go before the assertions that might end
    // the test early.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(space, IccColorSpace::AdobeRgb1998);
    ASSERT_EQ(ours.size(), reference.size());
    const cv::Mat before = ours.clone();
    convertIccToSrgb(ours, space);
    // Without this, a photo that hardly changes under conversion could pass the comparison below
    // even if nothing had been done.
    EXPECT_GT(cv::norm(ours, before, cv::NORM_INF), 10);  // it did convert
    EXPECT_LE(cv::norm(ours, reference, cv::NORM_INF), 2);
}

#ifdef VELKORA_HAVE_LCMS2
TEST(Utils_ConvertIccToSrgb, AgreesWithLittleCmsOnEveryColour) {
    const char* adobePath = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    if (!testing::haveJudgeFile(adobePath, "icc-profiles-free")) GTEST_SKIP() << "icc-profiles-free missing";
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int i = 0; i < 1 << 24; ++i)
        all.at<cv::Vec3b>(i >> 12, i & 4095) = {uchar(i), uchar(i >> 8), uchar(i >> 16)};

    // The profiles are opened while the table is built, and each is closed in the loop once its
    // transform has been used.
    struct Case {
        int space;
        cmsHPROFILE profile;
    } cases[] = {
        {IccColorSpace::AdobeRgb1998, cmsOpenProfileFromFile(adobePath, "r")},
        {IccColorSpace::DisplayP3, testing::createDisplayP3Profile()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.space);
        ASSERT_TRUE(c.profile);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM transform =
            cmsCreateTransform(c.profile, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC, 0);
        ASSERT_TRUE(transform);
        cv::Mat reference(all.size(), CV_8UC3);
        // LittleCMS takes a pixel count, not bytes, so each call handles one row of 4096 pixels.
        for (int r = 0; r < all.rows; ++r) cmsDoTransform(transform, all.ptr(r), reference.ptr(r), all.cols);
        cmsDeleteTransform(transform);
        cmsCloseProfile(c.profile);
        cmsCloseProfile(srgb);

        cv::Mat ours = all.clone();
        int space = c.space;
        convertIccToSrgb(ours, space);
        cv::Mat diff;
        cv::absdiff(ours, reference, diff);
        // minMaxLoc and countNonZero need a single channel. The share is therefore taken over 3 x
        // 2^24 channel values, of which at most one in a thousand may be off by 2.
        diff = diff.reshape(1);
        double worst = 0;
        cv::minMaxLoc(diff, nullptr, &worst);
        EXPECT_GE(cv::countNonZero(diff <= 1) / double(diff.total()), 0.999);
        EXPECT_LE(worst, 2);
    }
}
#else
// Keeps the test's name in builds without the library, so it is listed as skipped instead of
// vanishing.
TEST(Utils_ConvertIccToSrgb, AgreesWithLittleCmsOnEveryColour) {
    testing::expectJudgeUnlessLocal("LittleCMS (liblcms2-dev)");
    GTEST_SKIP() << "LittleCMS is not installed";
}
#endif

}  // namespace
}  // namespace velkora
