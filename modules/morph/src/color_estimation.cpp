/*
 * Estimates eye and skin colours from landmark-guided pixels and recolours textures. Landmarks
 * become polygon masks; eye colours are means over a brightness-ranked slice of the masked pixels,
 * while the skin colour is a per-channel median where the face polygon and a chroma test agree.
 * Recolouring either rotates and scales masked colours as vectors, or shifts the mean of a whole
 * texture to a target. Masks mark selected pixels with 255, and three-channel images are taken as
 * 8-bit in blue, green, red order.
 */
#include "velkora/morph/color_estimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glog/logging.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"

namespace velkora {
namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
int rnd(double v) { return static_cast<int>(std::nearbyint(v)); }
cv::Point rounded(const cv::Point2f& p) { return {rnd(p.x), rnd(p.y)}; }

// p L[i] + q L[j], per coordinate float(p x_i) + float(q x_j), then rounded.
cv::Point mix(const std::vector<cv::Point2f>& L, double p, int i, double q, int j) {
    const float x = float(p * L[i].x) + float(q * L[j].x), y = float(p * L[i].y) + float(q * L[j].y);
    return {rnd(x), rnd(y)};
}

void fillPolygon(cv::Mat& mask, const std::vector<cv::Point>& points, int value) {
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{points}, cv::Scalar(value), cv::LINE_8);
}

// Averages the half-open range [from, to) of (key, pixel index) pairs. The index is y * cols + x,
// so 1290 in an image 640 wide is row 2, column 10. An empty range yields NaN channels, which
// callers have to expect.
cv::Scalar meanOf(const std::vector<std::pair<int, int>>& sorted, size_t from, size_t to, const cv::Mat& image) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (from >= to) return cv::Scalar(nan, nan, nan, 0);
    float b = 0, g = 0, r = 0;
    for (size_t k = from; k < to; ++k) {
        const cv::Vec3b& px = image.at<cv::Vec3b>(sorted[k].second / image.cols, sorted[k].second % image.cols);
        b += px[0];
        g += px[1];
        r += px[2];
    }
    const float n = static_cast<float>(to - from);
    return cv::Scalar(b / n, g / n, r / n, 0);
}

}  // namespace

// Either output may be null and is then skipped. Each eye is a ring of six landmarks, split into
// two corner triangles for the sclera and the middle quadrilateral for the iris.
void estimateEyeColors(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Scalar* irisColor,
                       cv::Scalar* scleraColor) {
    VK_CHECK_EQ(image.type(), CV_8UC3);
    VK_CHECK_GE(landmarks.size(), 48u) << "the eye landmarks 36 to 47";
    // The clone gives the second mask its own pixels; plain assignment would make both names share
    // one buffer.
    cv::Mat corners = cv::Mat::zeros(image.size(), CV_8UC1), centres = corners.clone();
    for (int first : {36, 42}) {
        cv::Point a = rounded(landmarks[first]), b = rounded(landmarks[first + 1]), c = rounded(landmarks[first + 2]),
                  d = rounded(landmarks[first + 3]), e = rounded(landmarks[first + 4]), f = rounded(landmarks[first + 5]);
        cv::fillConvexPoly(corners, std::vector<cv::Point>{a, b, f}, cv::Scalar(255), cv::LINE_8);
        cv::fillConvexPoly(corners, std::vector<cv::Point>{c, d, e}, cv::Scalar(255), cv::LINE_8);
        cv::fillConvexPoly(centres, std::vector<cv::Point>{b, c, e, f}, cv::Scalar(255), cv::LINE_8);
    }
    auto collect = [&](const cv::Mat& mask, bool sclera) {
        std::vector<std::pair<int, int>> keyed;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                if (!mask.at<uchar>(y, x)) continue;
                const cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
                // Sorting is ascending, so the negated sclera key puts bright pixels first, with
                // blue counting three times: (200, 190, 180) gets -970 and comes before (100, 100,
                // 100) with -500. Equal keys fall back to the pixel index, which keeps the order
                // repeatable.
                const int key = sclera ? -(3 * p[0] + p[1] + p[2]) : p[0] + p[1] + p[2];
                keyed.emplace_back(key, y * image.cols + x);
            }
        std::sort(keyed.begin(), keyed.end());
        return keyed;
    };
    if (scleraColor) {
        // The leading twentieth is averaged: 200 pixels give 10, and fewer than 20 give none and
        // so a NaN colour.
        const auto keyed = collect(corners, true);
        *scleraColor = meanOf(keyed, 0, keyed.size() / 20, image);
    }
    if (irisColor) {
        const auto keyed = collect(centres, false);
        // Keeps the middle fifth by brightness, dropping the darkest and brightest pixels: 50
        // pixels use ranks 20 to 29. Very small masks can come out empty, as 2 pixels round to the
        // range 1 to 1 and yield NaN.
        const size_t from = static_cast<size_t>(rnd(0.4f * static_cast<float>(keyed.size())));
        const size_t to = static_cast<size_t>(rnd(0.6f * static_cast<float>(keyed.size())));
        *irisColor = meanOf(keyed, from, to, image);
    }
}

cv::Mat createFaceSkinMask(const cv::Size& size, const std::vector<cv::Point2f>& L) {
    VK_CHECK_GE(L.size(), 68u);
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    // The outline is one closed walk, so the order of points matters. Blending side points with
    // eye or nose landmarks pulls the border inward from the jaw line.
    std::vector<cv::Point> outline = {mix(L, 0.4, 1, 0.6, 36), mix(L, 0.8, 2, 0.2, 30), mix(L, 0.8, 3, 0.2, 33)};
    for (int i : {6, 7, 8, 9, 10}) outline.push_back(rounded(L[i]));
    outline.push_back(mix(L, 0.8, 13, 0.2, 33));
    outline.push_back(mix(L, 0.8, 14, 0.2, 30));
    outline.push_back(mix(L, 0.4, 15, 0.6, 45));
    // The upper border follows the lower edge of each eye and rises to 22 and 21 between them,
    // which leaves the eyes out but keeps the bridge of the nose.
    for (int i : {45, 46, 47, 42, 22, 21, 39, 40, 41, 36}) outline.push_back(rounded(L[i]));
    fillPolygon(mask, outline, 255);
    std::vector<cv::Point> lips;
    for (int i = 48; i <= 59; ++i) lips.push_back(rounded(L[i]));
    // Must come after the outline fill, as it clears the lips again.
    fillPolygon(mask, lips, 0);
    return mask;
}

// Selects pixels by chroma alone, so luma has no influence.
void computeSkinColorMask(const cv::Mat& image, cv::Mat& mask) {
    VK_CHECK_EQ(image.type(), CV_8UC3);
    cv::Mat table = cv::Mat::zeros(256, 256, CV_8UC1);
    // The table has Cr as row and Cb as column, so the ellipse centre is Cb 113, Cr 155. Neutral
    // grey, with both at 128, lies about 31 away, beyond the longer half-axis of 23, and is
    // rejected.
    cv::ellipse(table, cv::Point(113, 155), cv::Size(23, 15), 43, 0, 360, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    cv::Mat ycrcb;
    cv::cvtColor(image, ycrcb, cv::COLOR_BGR2YCrCb);
    mask = cv::Mat::zeros(image.size(), CV_8UC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b& p = ycrcb.at<cv::Vec3b>(y, x);
            if (table.at<uchar>(p[1], p[2])) mask.at<uchar>(y, x) = 255;
        }
}

// Returns the first bin at which the running count reaches the target. With 10 pixels in bin 50
// and 30 in bin 100, 50 percent means a target of 20: bin 50 reaches 10, bin 100 reaches 40, so
// the result is 100. A target of 0, as with an empty histogram, matches no bin and ends in 255.
int getHistogramPercentile(const cv::Mat& hist, double percent) {
    VK_CHECK(hist.type() == CV_32F) << hist.type();
    VK_CHECK(hist.rows == 256);
    VK_CHECK(hist.cols == 1);
    VK_CHECK(percent > 0.);
    VK_CHECK(percent <= 100.);
    const int allElemCount = static_cast<int>(std::floor(cv::sum(hist)[0]));
    const int target = static_cast<int>(allElemCount * percent / 100);
    int curElemCount = 0;
    for (int i = 0; i < 255; ++i) {
        const float bin = hist.at<float>(i);
        if (target > curElemCount && static_cast<float>(curElemCount) + bin >= static_cast<float>(target)) {
            const int value = i;
            VK_CHECK(value >= 0);
            VK_CHECK(value <= 255);
            return value;
        }
        curElemCount = static_cast<int>(static_cast<float>(curElemCount) + bin);
    }
    curElemCount = static_cast<int>(static_cast<float>(curElemCount) + hist.at<float>(255));
    // Reached only if no earlier bin matched; the total must then agree with the sum, which holds
    // for whole-number counts.
    VK_CHECK(curElemCount == allElemCount);
    return 255;
}

cv::Scalar computeMedianColor(const cv::Mat& image, const cv::Mat* mask) {
    VK_CHECK_LE(image.channels(), 4);
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    cv::Scalar result(0, 0, 0, 0);
    const int histSize = 256;
    // The upper bound is exclusive, so 256 is needed for value 255 to be counted.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    for (size_t c = 0; c < channels.size(); ++c) {
        cv::Mat hist;
        cv::calcHist(&channels[c], 1, nullptr, mask ? *mask : cv::Mat(), hist, 1, &histSize, ranges);
        // Channels are ranked independently, so the combined colour need not occur in the image.
        result[static_cast<int>(c)] = getHistogramPercentile(hist, 50);
    }
    return result;
}

cv::Scalar estimateSkinColor(const cv::Mat& texture, const std::vector<cv::Point2f>& textureLandmarks) {
    VK_CHECK(textureLandmarks.size() >= 68);
    cv::Mat skin;
    computeSkinColorMask(texture, skin);
    // If the two masks share no pixel, the median falls through to 255 in each colour channel.
    const cv::Mat mask = createFaceSkinMask(texture.size(), textureLandmarks) & skin;
    return computeMedianColor(texture, &mask);
}

// Builds one matrix that carries srcColor onto dstColor and applies it to texels whose mask is
// exactly 255. From (100, 100, 100) to (50, 50, 50) it is a plain halving, so (200, 180, 160)
// becomes (100, 90, 80).
void transferColor(cv::Mat& texture, const cv::Scalar& srcColor, const cv::Scalar& dstColor, const cv::Mat& mask) {
    VK_CHECK_EQ(texture.type(), CV_8UC3);
    VK_CHECK(mask.type() == CV_8UC1 && mask.size() == texture.size()) << "mask must be CV_8UC1 of the texture's size";
    const cv::Vec3d s(srcColor[0], srcColor[1], srcColor[2]), d(dstColor[0], dstColor[1], dstColor[2]);
    const double srcNorm = cv::norm(s), dstNorm = cv::norm(d);
    // Both lengths are divisors below; a NaN colour also fails here.
    VK_CHECK(srcNorm > 1);
    VK_CHECK(dstNorm > 1);
    cv::Matx33d R = cv::Matx33d::eye();
    const cv::Vec3d cross = s.cross(d);
    // The ratio is the sine of the angle between the colours. Below about 0.1 degrees the cross
    // product is too short to give an axis, so the identity stays and only the length changes.
    if (cv::norm(cross) / (dstNorm * srcNorm) > 0.0017) {
        // Rounding can push the cosine slightly past 1, where acos would return NaN.
        const double angle = std::acos(std::min(1.0, std::max(-1.0, s.dot(d) / (dstNorm * srcNorm))));
        cv::Rodrigues(cross * (angle / cv::norm(cross)), R);
    }
    const cv::Matx33d M = R * (dstNorm / srcNorm);
    // Texels are independent; the template atlas has millions of them.
    parallelFor(cv::Range(0, texture.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < texture.cols; ++x) {
                if (mask.at<uchar>(y, x) != 255) continue;
                cv::Vec3b& p = texture.at<cv::Vec3b>(y, x);
                const cv::Vec3d w = M * cv::Vec3d(p[0], p[1], p[2]);
                for (int c = 0; c < 3; ++c) {
                    const double v = std::round(w[c]);  // half away from zero
                    p[c] = std::isnan(v) ? 0 : static_cast<uchar>(std::min(255.0, std::max(0.0, v)));
                }
            }
    });
}

// Moves the mean of each of the first three channels to the target and bends the rest so that
// values approach 0 and 255 gradually; a fourth channel is left alone.
void shiftTextureColor(cv::Mat& texture, const cv::Scalar& targetColor) {
    if (texture.empty()) {
        LOG(WARNING) << "Empty texture!";
        return;
    }
    const int dim = texture.channels();
    VK_CHECK_EQ(texture.type(), CV_8UC(dim));
    // Must be taken before the loop starts to overwrite texels.
    const cv::Scalar mean = cv::mean(texture);
    const int used = std::min(dim, 3);
    double t[3], delta[3];
    for (int c = 0; c < used; ++c) {
        // A requested colour outside 0..255 would put the curve's anchor at the target.
        t[c] = std::min(255.0, std::max(0.0, targetColor[c]));
        delta[c] = t[c] - mean[c];
    }
    for (int y = 0; y < texture.rows; ++y) {
        uchar* row = texture.ptr<uchar>(y);
        for (int x = 0; x < texture.cols; ++x)
            for (int c = 0; c < used; ++c) {
                uchar& value = row[x * dim + c];
                const double u = value + delta[c];
                // Two straight lines meet at the target t. Shifted values u up to t follow the
                // line from (-10, 0) to (t, t), higher ones the line from (t, t) to (265, 255).
                // With t = 110, u = 50 gives 55; with t = 165, u = 215 gives 210. As t stays
                // within 0 to 255, the divisor t - w is at least 10 in size.
                const double w = t[c] >= static_cast<float>(u) ? -10.0 : 265.0;
                const double v = w < 0 ? 0.0 : 255.0;
                const float a = static_cast<float>((v - w) * t[c] / (t[c] - w));
                const float b = static_cast<float>(((t[c] - v) / (t[c] - w)) * u);
                value = cv::saturate_cast<uchar>(a + b);
            }
    }
}

}  // namespace velkora
