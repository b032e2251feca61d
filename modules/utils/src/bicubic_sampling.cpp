#include "velkora/utils/bicubic_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velkora/core/check.h"

namespace velkora {
namespace {

// Taps in the order they are summed: rows j+1, j, j-1, j-2 outside, columns
// i+1, i, i-1, i-2 inside, each clamped into the image.
struct Taps {
    int rows[4], cols[4];
    float wy[4], wx[4];
};

// Weights for distances 2-f, 1-f, f, 1+f, in the summing order.
void cubicWeights(float f, float w[4]) {
    constexpr float a = -0.75f;
    const float w0 = ((a * (f + 1) - 5 * a) * (f + 1) + 8 * a) * (f + 1) - 4 * a;
    const float w1 = ((a + 2) * f - (a + 3)) * f * f + 1;
    const float g = 1 - f;
    const float w2 = ((a + 2) * g - (a + 3)) * g * g + 1;
    const float w3 = 1 - w0 - w1 - w2;
    w[0] = w3;
    w[1] = w2;
    w[2] = w1;
    w[3] = w0;
}

// Index of the tap left of the point plus one, and its fraction. The floor keeps
// points left of or above the image on the replicated border; clamping first keeps
// far-away coordinates out of int overflow without changing what they sample.
int cell(float c, int size, float& fraction) {
    const float u = std::min(std::max(c + 1, -4.0f), static_cast<float>(size) + 4.0f);
    const float i = std::floor(u);
    fraction = u - i;
    return static_cast<int>(i);
}

Taps makeTaps(cv::Size size, cv::Point2f p) {
    Taps t;
    float tx, ty;
    const int i = cell(p.x, size.width, tx), j = cell(p.y, size.height, ty);
    cubicWeights(tx, t.wx);
    cubicWeights(ty, t.wy);
    for (int k = 0; k < 4; ++k) {
        t.rows[k] = std::min(std::max(j + 1 - k, 0), size.height - 1);
        t.cols[k] = std::min(std::max(i + 1 - k, 0), size.width - 1);
    }
    return t;
}

// An empty image has no pixel to clamp to; a mask smaller than the image would be
// read out of bounds.
void checkMask(const cv::Mat& image, const cv::Mat* mask) {
    VK_CHECK(!image.empty()) << "cannot sample an empty image";
    if (mask)
        VK_CHECK(mask->type() == CV_8UC1 && mask->rows >= image.rows && mask->cols >= image.cols)
            << "mask must be 8-bit, one channel, at least the image's size";
}

// An 8-bit image of one to four channels, and its mask.
void checkColourImage(const cv::Mat& image, const cv::Mat* mask) {
    const int channelsCount = image.channels();
    VK_CHECK_EQ(image.type(), CV_MAKETYPE(CV_8U, channelsCount));
    VK_CHECK_LE(channelsCount, 4);
    checkMask(image, mask);
}

bool masked(const cv::Mat* mask, int row, int col) {
    return mask && mask->ptr<uchar>(row)[col] == 0;
}

// The taps' weights in summing order and their sum. A tap left out by the mask weighs 0,
// which adds exactly nothing to the sums.
float tapWeights(const Taps& t, const cv::Mat* mask, float w[16]) {
    float total = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            w[4 * r + c] = masked(mask, t.rows[r], t.cols[c]) ? 0.f : t.wy[r] * t.wx[c];
            total += w[4 * r + c];
        }
    return total;
}

// The channels of an 8-bit image of N channels summed over the taps, then scaled.
template <int N>
cv::Scalar sumTaps(const cv::Mat& image, const Taps& t, const float* w, double scale) {
    double acc[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r) {
        const uchar* row = image.ptr<uchar>(t.rows[r]);
        for (int c = 0; c < 4; ++c) {
            const uchar* px = row + t.cols[c] * N;
            for (int k = 0; k < N; ++k) acc[k] += static_cast<float>(px[k]) * w[4 * r + c];
        }
    }
    return {acc[0] * scale, acc[1] * scale, acc[2] * scale, acc[3] * scale};
}

cv::Scalar sumTaps(const cv::Mat& image, const Taps& t, const float* w, double scale) {
    switch (image.channels()) {
        case 1: return sumTaps<1>(image, t, w, scale);
        case 2: return sumTaps<2>(image, t, w, scale);
        case 3: return sumTaps<3>(image, t, w, scale);
        default: return sumTaps<4>(image, t, w, scale);
    }
}

}  // namespace

float interpolateBicubic(const cv::Mat& image, cv::Point2f point, const cv::Mat* mask) {
    VK_CHECK_EQ(image.type(), CV_32FC1);
    checkMask(image, mask);
    if (std::isnan(point.x) || std::isnan(point.y)) return std::numeric_limits<float>::quiet_NaN();
    const Taps t = makeTaps(image.size(), point);
    float sum = 0, total = 0;
    for (int r = 0; r < 4; ++r) {
        const float* row = image.ptr<float>(t.rows[r]);
        for (int c = 0; c < 4; ++c) {
            if (masked(mask, t.rows[r], t.cols[c])) continue;
            const float w = t.wy[r] * t.wx[c];
            sum += w * row[t.cols[c]];
            total += w;
        }
    }
    return (1 / total) * sum;
}

cv::Scalar interpolateBicubicColor(const cv::Mat& image, cv::Point2f point, const cv::Mat* mask) {
    checkColourImage(image, mask);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(point.x) || std::isnan(point.y)) return {nan, nan, nan, 0};
    const Taps t = makeTaps(image.size(), point);
    float w[16];
    const double scale = 1 / tapWeights(t, mask, w);
    return sumTaps(image, t, w, scale);
}

void interpolateBicubicColors(const cv::Mat* images, size_t count, cv::Point2f point, cv::Scalar* out) {
    if (count == 0) return;
    const cv::Size size = images[0].size();
    for (size_t i = 0; i < count; ++i) {
        checkColourImage(images[i], nullptr);
        VK_CHECK(images[i].size() == size) << "images of one size";
    }
    if (std::isnan(point.x) || std::isnan(point.y)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        std::fill(out, out + count, cv::Scalar(nan, nan, nan, 0));
        return;
    }
    const Taps t = makeTaps(size, point);
    float w[16];
    const double scale = 1 / tapWeights(t, nullptr, w);
    for (size_t i = 0; i < count; ++i) out[i] = sumTaps(images[i], t, w, scale);
}

}  // namespace velkora
