#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "velkora/faces/hair_segmentation.h"

namespace velkora {
namespace {

// Two eyebrows of three pixels each on a light face: the left one's darker
// two average to (25, 30, 35), the right one's to (40, 30, 20).
struct TwoBrows {
    cv::Mat face{40, 40, CV_8UC3, cv::Scalar(200, 200, 200)};
    std::vector<cv::Point2f> landmarks = std::vector<cv::Point2f>(68, cv::Point2f(-30.f, -30.f));

    TwoBrows() {
        face.at<cv::Vec3b>(10, 10) = {10, 10, 10};
        face.at<cv::Vec3b>(10, 11) = {40, 50, 60};
        face.at<cv::Vec3b>(10, 12) = {90, 90, 90};
        face.at<cv::Vec3b>(20, 25) = {20, 20, 20};
        face.at<cv::Vec3b>(20, 26) = {60, 40, 20};
        face.at<cv::Vec3b>(20, 27) = {100, 100, 100};
        const cv::Point2f brow[5] = {{9.6f, 10.4f}, {11.f, 10.f}, {12.2f, 9.8f}, {12.f, 10.f}, {11.f, 10.f}};
        for (int i = 0; i < 5; ++i) {
            landmarks[size_t(17 + i)] = brow[i];
            landmarks[size_t(22 + i)] = brow[i] + cv::Point2f(15.f, 10.f);
        }
    }
};

TEST(EyebrowColor, AnEyebrowWithoutFinitePointsAddsNoColour) {
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        std::vector<int> missing;  // landmarks made NaN
        bool xOnly;
        cv::Scalar colour;
    } cases[] = {
        {"left eyebrow missing", {17, 18, 19, 20, 21}, false, {40, 30, 20, 0}},
        {"right eyebrow missing", {22, 23, 24, 25, 26}, false, {25, 30, 35, 0}},
        {"left eyebrow without x", {17, 18, 19, 20, 21}, true, {40, 30, 20, 0}},
        {"both eyebrows missing", {17, 18, 19, 20, 21, 22, 23, 24, 25, 26}, false, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TwoBrows f;
        for (int i : c.missing) f.landmarks[size_t(i)] = c.xOnly ? cv::Point2f(nan, 10.f) : cv::Point2f(nan, nan);
        cv::Scalar colour;
        EXPECT_NO_THROW(colour = estimateEyebrowColor(f.face, f.landmarks)) << c.what;
        EXPECT_EQ(colour, c.colour) << c.what;
    }
}

}  // namespace
}  // namespace velkora
