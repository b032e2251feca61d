/*
 * Stamps logos from a temporary resource store onto flat 64 x 64 textures and locates the result
 * by differencing against the untouched image. Each folder written in SetUp pairs a logo with a
 * mask of allowed centres and serves one situation: normal placement, a border centre, no centre
 * at all, or a logo larger than the texture. Because the bases are uniform, the bounding box of
 * changed pixels gives the stamp's position and opaque extent.
 */
#include "velkora/morph/watermark.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

class WatermarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A 4 x 4 logo, left half transparent, right half opaque red; centres allowed on a
        // diagonal of a 16 x 16 mask (texture scale 4) and in one border pixel.
        cv::Mat logo(4, 4, CV_8UC4, cv::Scalar(0, 0, 255, 255));
        // The transparent half is blue, so a stamp that ignored alpha would leave visible blue
        // pixels.
        logo.colRange(0, 2).setTo(cv::Scalar(255, 0, 0, 0));
        cv::Mat mask = cv::Mat::zeros(16, 16, CV_8UC1);
        // Centres 2 to 13 put the 4-pixel logo between texels 6 and 54, so none of them needs
        // moving inside.
        for (int i = 2; i < 14; ++i) mask.at<uchar>(i, i) = 255;
        write("watermarks/logo.png", logo);
        write("watermarks/mask.png", mask);
        cv::Mat corner = cv::Mat::zeros(16, 16, CV_8UC1);
        corner.at<uchar>(15, 15) = 255;
        write("watermarks/corner/logo.png", cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 0, 255, 255)));
        write("watermarks/corner/mask.png", corner);
        write("watermarks/empty/logo.png", logo);
        write("watermarks/empty/mask.png", cv::Mat::zeros(16, 16, CV_8UC1));
        write("watermarks/big/logo.png", cv::Mat(80, 80, CV_8UC4, cv::Scalar::all(1)));
        write("watermarks/big/mask.png", mask);
        store_.pack();
    }
    // A failed ASSERT leaves only this helper; SetUp carries on with the next image.
    void write(const std::string& name, const cv::Mat& image) { ASSERT_TRUE(cv::imwrite(store_.sourcePath(name), image)); }
    static cv::Rect changed(const cv::Mat& a, const cv::Mat& b) {
        cv::Mat d;
        cv::absdiff(a, b, d);
        cv::Mat gray;
        // Only the red channel is compared, which suffices because the opaque logo pixels are red
        // 255 over bases of 30 or 0.
        cv::extractChannel(d, gray, 2);
        return cv::boundingRect(gray);
    }

    testing::FixtureStore store_;
};

TEST_F(WatermarkTest, SameSeedSamePlaceAndAlphaBlending) {
    const cv::Mat base(64, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat a = base.clone(), b = base.clone();
    stampWatermark(a, "watermarks", 7u);
    stampWatermark(b, "watermarks", 7u);
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
    const cv::Rect r = changed(a, base);
    // Must stop the test on a mismatch, since the reads below index the texture from this
    // rectangle.
    ASSERT_EQ(r.size(), cv::Size(2, 4));  // the opaque half only
    EXPECT_EQ(a.at<cv::Vec3b>(r.y, r.x), cv::Vec3b(0, 0, 255));                       // alpha 255
    EXPECT_EQ(a.at<cv::Vec3b>(r.y, r.x - 1), cv::Vec3b(10, 20, 30));                  // alpha 0
    // The changed part starts two columns into the logo, so r.x - 2 is the logo's left edge.
    // Centre 5, for example, gives a logo at (18, 18) and a change starting at (20, 18).
    EXPECT_EQ(r.x - 2, r.y);  // centred on a diagonal candidate (4 c - 2, 4 c - 2)
}

TEST_F(WatermarkTest, BorderCandidateIsPushedInside) {
    cv::Mat t(64, 64, CV_8UC3, cv::Scalar::all(0));
    // SetUp wrote this folder with a forward slash, so the test also needs both separators to
    // reach the same resource.
    stampWatermark(t, "watermarks\\corner", 1u);
    const cv::Rect r = changed(t, cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0)));
    // Mask pixel 15 maps to texel 60, where a 16-pixel logo would span 52 to 68. br() is
    // exclusive, so (64, 64) means the stamp ends on the last row and column.
    EXPECT_EQ(r.br(), cv::Point(64, 64));
}

TEST_F(WatermarkTest, EmptyMaskAndOversizedLogo) {
    cv::Mat t(64, 64, CV_8UC3, cv::Scalar::all(9));
    stampWatermark(t, "watermarks\\empty", 1u);
    // countNonZero takes one channel only, hence the reshape.
    EXPECT_EQ(cv::countNonZero(t.reshape(1) != 9), 0);
    EXPECT_THROW(stampWatermark(t, "watermarks\\big", 1u), CheckFailure);
}

}  // namespace
}  // namespace velkora
