/*
 * Prepares textures for a cylinder unwrapping. One function surrounds a texture with wrapped
 * columns and repeated edge rows, so that sampling near its borders and across the seam finds
 * matching colours; the other derives a normal map from a texture's brightness slopes. The two are
 * independent, and both build their result in local images and assign the output last.
 */
#include "velkora/pipeline/cylinder_texture.h"

#include <chrono>
#include <cmath>
#include <vector>

#include <glog/logging.h>
#include <opencv2/imgproc.hpp>

#include "stage_timer.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {
namespace {

// Geometric median of the first three channels of the rows' pixels, alpha 0.
cv::Scalar medianColor(const cv::Mat& rows) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<cv::Point3f> points;
    points.reserve(rows.total());
    const int channels = rows.channels();
    for (int y = 0; y < rows.rows; ++y) {
        const uchar* p = rows.ptr<uchar>(y);
        for (int x = 0; x < rows.cols; ++x, p += channels) points.emplace_back(p[0], p[1], p[2]);
    }
    const cv::Point3f median = computeGeometricMedian(points, 1000, 1e-6f);
    LOG(INFO) << "geometric median time: " << secondsSince(t0) << "s";
    return cv::Scalar(median.x, median.y, median.z, 0);
}

}  // namespace

void addCylinderTextureMargins(cv::Mat& output, const cv::Mat& input, bool fillWithMedianColor,
                               float wrapFraction, int bandHeight, bool padTo1024) {
    VK_CHECK(!input.empty()) << "no texture to give margins";
    VK_CHECK(input.depth() == CV_8U && (input.channels() == 1 || input.channels() == 3 || input.channels() == 4))
        << "textures with margins are 8-bit with 1, 3 or 4 channels, got type " << input.type();
    VK_CHECK(!fillWithMedianColor || input.channels() >= 3) << "the median fill needs a colour texture";
    VK_CHECK(wrapFraction >= 0.f && wrapFraction <= 1.f) << "wrap fraction " << wrapFraction << " outside [0, 1]";
    VK_CHECK_GE(bandHeight, 0);

    const int w = input.cols, h = input.rows;
    // Columns repeated on each side: with w = 512 and a fraction of 0.1, kL = 51 and kR = 461, so
    // left = 51 and width = 614.
    const int kL = cvRound(static_cast<float>(w) * wrapFraction);
    const int kR = cvRound(w * (1.0 - static_cast<double>(wrapFraction)));
    const int left = w - kR, width = left + w + kL;

    // Rows from top to bottom: a band repeating the first row, the texture, a band repeating the
    // last row, and a band of the fill colour.
    cv::Mat result(h + 3 * bandHeight, width, input.type());
    const cv::Mat middle = result.rowRange(bandHeight, bandHeight + h);
    // The left margin takes the texture's right end and the right margin its left end, which makes
    // the image continue across the seam. `middle` is a view, so the copies land in `result`.
    if (left > 0) input.colRange(kR, w).copyTo(middle.colRange(0, left));
    input.copyTo(middle.colRange(left, left + w));
    if (kL > 0) input.colRange(0, kL).copyTo(middle.colRange(left + w, width));

    for (int y = 0; y < bandHeight; ++y) {
        // Has to follow the side copies, because these rows carry the margins into the corners.
        middle.row(0).copyTo(result.row(y));
        middle.row(h - 1).copyTo(result.row(bandHeight + h + y));
    }
    // The median is taken over the last two rows, or over the single row when h is 1.
    const cv::Scalar fill =
        fillWithMedianColor ? medianColor(middle.rowRange(std::max(0, h - 2), h)) : cv::Scalar::all(0);
    result.rowRange(2 * bandHeight + h, result.rows).setTo(fill);

    if (padTo1024) {
        if (result.cols != result.rows) LOG(ERROR) << "not-square texture";
        // Padding goes to the right and the bottom, so the texture keeps its position: a 614-wide
        // square gains 410 columns and rows.
        const int d = 1024 - result.cols;
        if (d > 0)
            cv::copyMakeBorder(result, result, 0, d, 0, d, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        else
            LOG(ERROR) << "invalid pad: " << d;
    }
    output = result;
}

void computeNormalMapFromTexture(const cv::Mat& texture, cv::Mat& output, bool invertGreen) {
    VK_CHECK(!texture.empty()) << "no texture to derive a normal map from";
    cv::Mat grey;
    switch (texture.type()) {
        case CV_8UC3: cv::cvtColor(texture, grey, cv::COLOR_BGR2GRAY); break;
        case CV_8UC4: cv::cvtColor(texture, grey, cv::COLOR_BGRA2GRAY); break;
        case CV_8UC1: grey = texture; break;
        default: VK_FATAL() << "Not implemented yet";
    }

    // The scale is the single-precision 0.2 that stored normal maps were made with.
    const double scale = 0.2f;
    std::vector<cv::Mat> channels(3);
    // A flat area gives 127 in red and green. With the scale of 0.2 a full step could reach 127
    // plus or minus 204, which the 8-bit output clamps to 0..255.
    cv::Sobel(grey, channels[2], CV_8U, 1, 0, 3, scale, 127, cv::BORDER_REFLECT_101);
    cv::Sobel(grey, channels[1], CV_8U, 0, 1, 3, scale, 127, cv::BORDER_REFLECT_101);
    channels[0].create(grey.size(), CV_8UC1);
    parallelFor(cv::Range(0, grey.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar* b = channels[0].ptr<uchar>(y);
            uchar* g = channels[1].ptr<uchar>(y);
            const uchar* r = channels[2].ptr<uchar>(y);
            for (int x = 0; x < grey.cols; ++x) {
                // The raw 8-bit values, not centred on 127: blue stays 255 unless both slopes fall steeply.
                const float magnitude = 5.f * std::sqrt(static_cast<float>(g[x] * g[x] + r[x] * r[x]));
                // For g = r = 127 the magnitude is about 898 and saturates to 255; for g = r = 30
                // it gives 212.
                b[x] = cv::saturate_cast<uchar>(cvRound(magnitude));
                // Inverted after blue is computed, since blue depends on the uninverted green.
                if (invertGreen) g[x] = static_cast<uchar>(255 - g[x]);
            }
        }
    });
    cv::Mat merged, smoothed;
    cv::merge(channels, merged);
    cv::boxFilter(merged, smoothed, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
    output = smoothed;
}

}  // namespace velkora
