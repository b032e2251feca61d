#include "velkora/morph/color_estimation.h"

#include <gtest/gtest.h>

#include "velkora/core/check.h"

namespace velkora {
namespace {

TEST(ColorEstimation, ShiftCurveKeepsTheTargetAndCompressesTheEnds) {
    // Mean 100 and target 100: no shift, only the curve.
    cv::Mat t = (cv::Mat_<uchar>(1, 5) << 50, 100, 150, 200, 0);
    shiftTextureColor(t, cv::Scalar(100));
    EXPECT_EQ(t.at<uchar>(0), 55);
    EXPECT_EQ(t.at<uchar>(1), 100);
    EXPECT_EQ(t.at<uchar>(2), 147);
    EXPECT_EQ(t.at<uchar>(3), 194);
    EXPECT_EQ(t.at<uchar>(4), 9);
    // Shifted below -10 or above 265: the ends of the range.
    cv::Mat low = (cv::Mat_<uchar>(1, 2) << 0, 220);  // mean 110, target 0: u = -110, 110
    shiftTextureColor(low, cv::Scalar(0));
    EXPECT_EQ(low.at<uchar>(0), 0);
    // A requested colour beyond 255 is clamped instead of dividing by zero at 265.
    cv::Mat c(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
    shiftTextureColor(c, cv::Scalar(265, 300, -5));
    EXPECT_EQ(c.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 0));
    cv::Mat empty;
    shiftTextureColor(empty, cv::Scalar(1));
    EXPECT_TRUE(empty.empty());
}

TEST(ColorEstimation, TransferColorRotatesAndScales) {
    cv::Mat tex(2, 2, CV_8UC3, cv::Scalar(40, 80, 120));
    const cv::Mat all(2, 2, CV_8UC1, cv::Scalar(255));
    cv::Mat same = tex.clone();
    transferColor(same, cv::Scalar(40, 80, 120), cv::Scalar(40, 80, 120), all);
    EXPECT_EQ(cv::norm(same, tex, cv::NORM_INF), 0.0);
    cv::Mat scaled = tex.clone();
    transferColor(scaled, cv::Scalar(40, 80, 120), cv::Scalar(20, 40, 60), all);  // same direction: scale only
    EXPECT_EQ(scaled.at<cv::Vec3b>(1, 1), cv::Vec3b(20, 40, 60));
    cv::Mat turned = tex.clone();
    cv::Mat half = all.clone();
    half.at<uchar>(0, 0) = 254;  // only exactly 255 counts
    transferColor(turned, cv::Scalar(40, 80, 120), cv::Scalar(120, 80, 40), half);
    EXPECT_EQ(turned.at<cv::Vec3b>(1, 1), cv::Vec3b(120, 80, 40));
    EXPECT_EQ(turned.at<cv::Vec3b>(0, 0), cv::Vec3b(40, 80, 120));
    EXPECT_THROW(transferColor(tex, cv::Scalar(1, 0, 0), cv::Scalar(50, 50, 50), all), CheckFailure);
}

TEST(ColorEstimation, HistogramPercentile) {
    cv::Mat hist = cv::Mat::zeros(256, 1, CV_32F);
    EXPECT_EQ(getHistogramPercentile(hist, 50), 255);  // empty
    hist.at<float>(255) = 10;
    EXPECT_EQ(getHistogramPercentile(hist, 50), 255);  // a real median of 255
    hist.at<float>(3) = 30;
    EXPECT_EQ(getHistogramPercentile(hist, 50), 3);
    EXPECT_THROW(getHistogramPercentile(hist, 0), CheckFailure);
    EXPECT_THROW(getHistogramPercentile(cv::Mat::zeros(255, 1, CV_32F), 50), CheckFailure);
}

// 68 landmarks of a frontal face in a 200 x 200 image, built from a few anchor rows.
std::vector<cv::Point2f> face() {
    std::vector<cv::Point2f> L(68);
    for (int i = 0; i <= 16; ++i) L[i] = {30.f + 140.f * i / 16, 80.f + 90.f * float(std::sin(CV_PI * i / 16))};
    for (int i = 17; i <= 26; ++i) L[i] = {45.f + 110.f * (i - 17) / 9, 60.f};
    for (int i = 27; i <= 35; ++i) L[i] = {100.f + (i > 30 ? 6.f * (i - 33) : 0.f), 70.f + 8.f * std::min(i - 27, 4)};
    const float eye[6][2] = {{-30, 0}, {-20, -6}, {-10, -6}, {0, 0}, {-10, 6}, {-20, 6}};
    for (int k = 0; k < 6; ++k) {
        L[36 + k] = {85.f + eye[k][0], 80.f + eye[k][1]};
        L[42 + k] = {145.f + eye[k][0], 80.f + eye[k][1]};
    }
    for (int i = 48; i <= 67; ++i) {
        const double a = 2 * CV_PI * (i - 48) / (i < 60 ? 12 : 8);
        L[i] = {100.f + 20.f * float(std::cos(a)), 140.f + 8.f * float(std::sin(a))};
    }
    return L;
}

TEST(ColorEstimation, EyeAndSkinColors) {
    cv::Mat img(200, 200, CV_8UC3, cv::Scalar(80, 120, 170));  // a skin tone (Cr ~ 155, Cb ~ 110)
    const auto L = face();
    cv::Scalar iris, sclera;
    estimateEyeColors(img, L, &iris, &sclera);
    EXPECT_NEAR(iris[0], 80, 1e-4);
    EXPECT_NEAR(sclera[2], 170, 1e-4);
    const cv::Scalar skin = estimateSkinColor(img, L);
    EXPECT_EQ(skin, cv::Scalar(80, 120, 170, 0));

    // A colour outside the skin ellipse selects nothing: 255 everywhere.
    const cv::Scalar none = estimateSkinColor(cv::Mat(200, 200, CV_8UC3, cv::Scalar(255, 0, 0)), L);
    EXPECT_EQ(none, cv::Scalar(255, 255, 255, 0));

    // Tiny eyes: fewer than 20 corner texels, no sclera colour.
    std::vector<cv::Point2f> tiny = L;
    for (int i = 36; i < 48; ++i) tiny[i] = {100.f + (i % 3), 100.f + (i % 2)};
    estimateEyeColors(img, tiny, nullptr, &sclera);
    EXPECT_TRUE(std::isnan(sclera[0]));

    EXPECT_THROW(estimateSkinColor(img, std::vector<cv::Point2f>(67)), CheckFailure);
    EXPECT_THROW(estimateEyeColors(img, std::vector<cv::Point2f>(40), &iris, nullptr), CheckFailure);
}

}  // namespace
}  // namespace velkora
