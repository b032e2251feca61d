/*
 * Cuts a face-aligned square out of an image, runs a network over it to get a hair mask, and
 * measures hair and eyebrow colours from masked pixels. The HairSegmenter constructor loads 68
 * template landmarks and scales them to the network's resolution; segment aligns an image to them
 * and hands the square to segmentRoi, which can also be called directly on a square that is
 * already aligned. The two colour functions do not use the segmenter: they take an image with a
 * mask or landmarks and return a scalar in BGR order.
 */
#include "velkora/faces/hair_segmentation.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/io/text_tables.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace names = resource_names::hair_segmentation;

// The comparison with this value is strict and the mask holds bytes, so only 251 to 255 count as
// hair.
constexpr int kHairThreshold = 250;
constexpr int kMinHairPixels = 20;

}  // namespace

std::string hairSegmentationNetworkName() {
    return joinPath(names::kResourcesFolder, names::kFolder, names::kNetworkFolder, names::kNetwork);
}

HairSegmenter::HairSegmenter()
    : HairSegmenter(hairSegmentationNetworkName(),
                    joinPath(names::kResourcesFolder, names::kFolder, names::kCanonicLandmarks)) {}

HairSegmenter::HairSegmenter(const std::string& networkName_, const std::string& templateName)
    : networkName(networkName_) {
    // Row 0 holds the width and height of the frame the landmarks were drawn in; the other 68 rows
    // hold one x, y point each.
    const cv::Mat table =
        readFloatMatrix(ResourceManager::getInstance()->getResource(templateName)->stream(), 69, 2);
    // A NaN also fails this test, because every comparison with NaN is false; converting it to int
    // would be undefined.
    for (int i = 0; i < 2; ++i)  // a file's number, converted to int below
        VK_CHECK(std::fabs(table.at<float>(0, i)) < 1e9f) << "the frame of the canonic landmarks is out of range";
    const int width = static_cast<int>(table.at<float>(0, 0));
    const int height = static_cast<int>(table.at<float>(0, 1));
    VK_CHECK(width == height);
    // A zero or negative frame would scale every point to infinity or flip it.
    VK_CHECK_GT(width, 0) << "the frame of the canonic landmarks is empty";
    // The clone gives the landmarks storage of their own, so scaling them leaves table alone. A
    // frame twice as wide as resolution halves each coordinate.
    canonicLandmarks = table.rowRange(1, 69).clone();
    if (width != resolution) canonicLandmarks *= float(resolution) / float(width);
}

void HairSegmenter::segment(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                            cv::Mat& mask, cv::Mat* transform, bool floatMask) const {
    VK_CHECK(!canonicLandmarks.empty());
    VK_CHECK(static_cast<int>(landmarks.size()) == canonicLandmarks.rows);
    VK_CHECK(!image.empty());
    VK_CHECK(image.type() == CV_8UC3);
    // Wraps the caller's points as a 68x2 float matrix without copying them. The const_cast is
    // needed because cv::Mat takes a non-const data pointer; points is only valid while landmarks
    // lives.
    const cv::Mat points(canonicLandmarks.rows, 2, CV_32F, const_cast<cv::Point2f*>(landmarks.data()));
    cv::Mat localTransform;
    alignToCanonicLandmarks(image, points, canonicLandmarks, resolution, imageROI, localTransform, cv::INTER_CUBIC);
    segmentRoi(imageROI, mask, floatMask);
    if (transform) *transform = localTransform;
}

void HairSegmenter::segmentRoi(const cv::Mat& imageROI, cv::Mat& maskROI, bool floatMask) const {
    VK_CHECK(!imageROI.empty());
    VK_CHECK(imageROI.size() == cv::Size(resolution, resolution));
    VK_CHECK(imageROI.type() == CV_8UC3);
    {
        // The inner braces end the lifetime of singleThread right after the network run, before
        // the result is checked.
        ScopedCvThreads singleThread(1);
        runHairSegmentationNet(networkName, imageROI, maskROI, floatMask);
    }
    VK_CHECK(maskROI.size() == imageROI.size());
    if (floatMask)
        VK_CHECK(maskROI.type() == CV_32FC1);
    else
        VK_CHECK(maskROI.type() == CV_8UC1);
}

// Adds up histogram bins from 0 and returns the first value that covers at least half of the
// masked pixels. For 10, 20, 30, 40 the share reaches 2 of 4 at 20, so an even count gives the
// lower middle value. An empty mask gives -1, which no byte can be.
double channelMedianInMask(const cv::Mat& channel, const cv::Mat& mask) {
    const int n = cv::countNonZero(mask);
    if (n == 0) return -1;
    // 256 bins over [0, 256), walked from bin 0: every byte value has its bin.
    const int binNum = 256;
    const int channels[] = {0};
    const int histSize[] = {binNum};
    const float range[] = {0.f, 256.f};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&channel, 1, channels, mask, hist, 1, histSize, ranges, true, false);
    VK_CHECK(hist.total() == binNum);
    const float share = 1.f / float(n);
    float cumulative = 0.f;
    for (int i = 0; i < binNum; ++i) {
        cumulative += hist.at<float>(i);
        if (cumulative * share >= 0.5f) return i;
    }
    return binNum - 1;  // not reached: the last bin completes the count
}

// Takes the median of each channel separately, so the result need not be the colour of a real
// pixel. Fewer than 20 hair pixels give -1 in the three colour channels, which callers must test
// for before using the result.
cv::Scalar estimateHairColor(const cv::Mat& image, const cv::Mat& hairMask, bool brighten) {
    VK_CHECK(!image.empty());
    VK_CHECK(image.size() == hairMask.size());
    VK_CHECK(hairMask.type() == CV_8UC1);
    const cv::Mat hair = hairMask > kHairThreshold;
    if (cv::countNonZero(hair) < kMinHairPixels) return cv::Scalar(-1, -1, -1, 0);

    cv::Mat bgr[3];
    cv::split(image, bgr);
    const double red = channelMedianInMask(bgr[2], hair);
    const double green = channelMedianInMask(bgr[1], hair);
    const double blue = channelMedianInMask(bgr[0], hair);
    cv::Scalar colour(blue, green, red, 0);
    if (!brighten) return colour;

    // v grows from 0 at a brightest channel of 35 to 1 at 150, which moves factor from 0.95 to
    // 1.09. A brightest channel of 58 gives v = 0.2 and factor 0.978, so V drops from 58 to 57.
    const float v = std::clamp((float(std::max({blue, green, red})) - 35.f) / 115.f, 0.f, 1.f);
    // The detour through HSV lets V be scaled alone, so hue and saturation stay put apart from
    // 8-bit rounding.
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(blue, green, red));
    cv::Mat hsv;
    cv::cvtColor(pixel, hsv, cv::COLOR_BGR2HSV);
    cv::Vec3b& p = hsv.at<cv::Vec3b>(0, 0);
    const float factor = 0.95f + (1.09f - 0.95f) * v;
    p[2] = cv::saturate_cast<uint8_t>(std::min(double(p[2]) * double(factor), 255.0));
    cv::cvtColor(hsv, pixel, cv::COLOR_HSV2BGR);
    const cv::Vec3b& out = pixel.at<cv::Vec3b>(0, 0);
    colour = cv::Scalar(out[0], out[1], out[2], 0);
    return colour;
}

// Fills the eyebrow outlines, keeps about the darkest third of the covered pixels, where hair
// outweighs skin, and averages their BGR values. All zeros are returned when the outlines cover no
// pixel.
cv::Scalar estimateEyebrowColor(const cv::Mat& faceImg, const std::vector<cv::Point2f>& landmarks) {
    VK_CHECK_EQ(landmarks.size(), 68) << "Expected to work with dlib landmarks.";
    VK_CHECK_EQ(faceImg.type(), CV_8UC3);
    cv::Mat grayFaceImg;
    cv::cvtColor(faceImg, grayFaceImg, cv::COLOR_BGR2GRAY);
    VK_CHECK_EQ(grayFaceImg.channels(), 1);
    VK_CHECK_EQ(grayFaceImg.type(), CV_8U);

    cv::Mat mask = cv::Mat::zeros(faceImg.size(), CV_8UC1);
    for (const std::vector<std::size_t>& group : eyebrow_index_groups) {
        std::vector<cv::Point> polygon;
        for (std::size_t i : group)  // missing (NaN) points are skipped, never rounded
            if (std::isfinite(landmarks[i].x) && std::isfinite(landmarks[i].y))
                polygon.emplace_back(cvRound(landmarks[i].x), cvRound(landmarks[i].y));
        if (polygon.empty()) continue;  // an eyebrow with no finite point outlines nothing
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255), cv::LINE_8);
    }
    std::vector<uint8_t> gray;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
            if (mask.at<uint8_t>(y, x)) gray.push_back(grayFaceImg.at<uint8_t>(y, x));
    if (gray.empty()) return cv::Scalar(0, 0, 0, 0);
    std::sort(gray.begin(), gray.end());
    // With 9 samples this picks index 3, the fourth darkest. Only strictly brighter pixels are
    // cleared below, so the pixels equal to threshold survive and the mean has at least one to
    // work on.
    const uint8_t threshold = gray[gray.size() / 3];
    mask.setTo(0, grayFaceImg > threshold);
    cv::Scalar mean = cv::mean(faceImg, mask);
    mean[3] = 0;
    return mean;
}

}  // namespace velkora
