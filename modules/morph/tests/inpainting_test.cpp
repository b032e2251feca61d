/*
 * Checks inpainting2D, which fills the masked texels of an 8-bit image in place from the texels
 * around them. Each test builds a small image whose filled result can be worked out by hand, then
 * varies one condition: the mask, the valid mask, the working size or the horizontal wrap. The
 * weight 1e-7 is a faint pull towards the fill colour, too weak to show after rounding wherever a
 * hole has a boundary, yet decisive where it has none.
 */
#include "velkora/morph/inpainting.h"

#include <cstring>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"

namespace velkora {
namespace {

// The infinity norm takes the largest difference over all texels and channels, so a single changed
// channel is enough to show.
double maxAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(Inpainting, EmptyMaskChangesNothing) {
    cv::Mat img(16, 16, CV_8UC3);
    cv::RNG(1).fill(img, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat before = img.clone();
    inpainting2D(img, cv::Mat::zeros(16, 16, CV_8UC1), img.size(), nullptr, 1e-7f, cv::Scalar::all(0), false, false);
    EXPECT_EQ(maxAbsDiff(img, before), 0.0);
}

TEST(Inpainting, LinearRampBoundaryFillsLinearly) {
    cv::Mat img(24, 40, CV_8UC1);
    // On a linear ramp each value is the mean of its neighbours, so a smooth fill has to reproduce
    // it. The last column gives 5 * 39 + 20 = 215, so nothing saturates.
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x) img.at<uchar>(y, x) = static_cast<uchar>(5 * x + 20);
    const cv::Mat truth = img.clone();
    cv::Mat mask = cv::Mat::zeros(img.size(), CV_8UC1);
    // The hole covers columns 4 to 33 and rows 3 to 19, which leaves known texels on all four
    // sides.
    mask(cv::Rect(4, 3, 30, 17)).setTo(255);
    // Wiping the hole keeps the right answer out of the input; only the boundary can bring it
    // back.
    img.setTo(0, mask);
    // One grey level of tolerance covers rounding to 8 bits.
    inpainting2D(img, mask, img.size(), nullptr, 1e-7f, cv::Scalar::all(0), false, false);
    EXPECT_LE(maxAbsDiff(img, truth), 1.0);
}

TEST(Inpainting, RegionsWithoutBoundaryTakeTheFillValue) {
    // Valid mask empty: nothing may serve as boundary; the pull decides alone.
    cv::Mat img(10, 10, CV_8UC3, cv::Scalar(200, 200, 200));
    cv::Mat mask = cv::Mat::zeros(img.size(), CV_8UC1);
    mask(cv::Rect(2, 2, 5, 5)).setTo(255);
    const cv::Mat noValid = cv::Mat::zeros(img.size(), CV_8UC1);
    inpainting2D(img, mask, img.size(), &noValid, 1e-7f, cv::Scalar(50, 60, 70), false, false);
    EXPECT_EQ(img.at<cv::Vec3b>(4, 4), cv::Vec3b(50, 60, 70));
    EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));  // unmasked: unchanged
}

TEST(Inpainting, InvalidTexelsNeitherInfluenceNorChange) {
    // Left half valid 100, right half invalid 250: the hole in between fills with 100.
    cv::Mat img(8, 20, CV_8UC1, cv::Scalar(100));
    img(cv::Rect(12, 0, 8, 8)).setTo(250);
    cv::Mat valid = cv::Mat::zeros(img.size(), CV_8UC1);
    valid(cv::Rect(0, 0, 8, 8)).setTo(255);
    cv::Mat mask = cv::Mat::zeros(img.size(), CV_8UC1);
    // Columns 0 to 7 are valid, 8 to 11 are the hole and 12 to 19 are invalid. If the invalid side
    // counted as boundary, column 10 would rise towards 250.
    mask(cv::Rect(8, 0, 4, 8)).setTo(255);
    inpainting2D(img, mask, img.size(), &valid, 1e-7f, cv::Scalar::all(0), false, false);
    EXPECT_EQ(img.at<uchar>(4, 10), 100);
    EXPECT_EQ(img.at<uchar>(4, 15), 250);
}

TEST(Inpainting, CoarseWorkingSizeChangesOnlyMaskedTexels) {
    cv::Mat img(64, 64, CV_8UC3);
    cv::RNG(4).fill(img, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat before = img.clone();
    cv::Mat mask = cv::Mat::zeros(img.size(), CV_8UC1);
    mask(cv::Rect(20, 20, 10, 10)).setTo(255);
    // Solving at a quarter of the size means scaling the image down and the result up again, and
    // that resampling must not reach texels outside the mask.
    inpainting2D(img, mask, cv::Size(16, 16), nullptr, 1e-7f, cv::Scalar::all(0), false, false);
    cv::Mat diff;
    cv::absdiff(img, before, diff);
    cv::Mat changed;
    // countNonZero and the combination with the mask need a single channel.
    cv::cvtColor(diff, changed, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(changed & ~mask), 0);
}

TEST(Inpainting, WrapCouplesOppositeEdges) {
    // Only the right column is valid (200); with wrapX the left masked column touches it.
    cv::Mat img(4, 8, CV_8UC1, cv::Scalar(0));
    // Columns 1 to 6 are neither masked nor valid, so they cannot pass the 200 on to column 0.
    // Only the wrap makes column 7 a neighbour of column 0; without it the hole has no boundary
    // and takes the fill value 0.
    img.col(7).setTo(200);
    cv::Mat mask = cv::Mat::zeros(img.size(), CV_8UC1);
    mask.col(0).setTo(255);
    cv::Mat valid = cv::Mat::zeros(img.size(), CV_8UC1);
    valid.col(7).setTo(255);
    // The function writes into its image, so each call gets a copy of its own.
    cv::Mat wrapped = img.clone(), plain = img.clone();
    inpainting2D(wrapped, mask, img.size(), &valid, 1e-7f, cv::Scalar::all(0), true, false);
    inpainting2D(plain, mask, img.size(), &valid, 1e-7f, cv::Scalar::all(0), false, false);
    EXPECT_EQ(wrapped.at<uchar>(2, 0), 200);
    EXPECT_EQ(plain.at<uchar>(2, 0), 0);
}

TEST(Inpainting, RefusesImagesOtherThanOneToFour8BitChannels) {
    // Five channels would read past the four-element fill colour.
    for (const int type : {CV_16UC1, CV_8UC(5)}) {
        cv::Mat img(4, 4, type);
        std::memset(img.data, 1, img.total() * img.elemSize());  // no Scalar fill for five channels
        EXPECT_THROW(inpainting2D(img, cv::Mat::ones(4, 4, CV_8UC1), img.size(), nullptr, 1e-7f, cv::Scalar::all(0),
                                  false, false),
                     CheckFailure)
            << type;
    }
}

}  // namespace
}  // namespace velkora
