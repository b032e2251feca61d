/*
 * Turns a predicted soft hair mask and its multipliers into a final hair mask and a haircut mask.
 * transformHairFromPrediction extends hair upwards through the hat rows, strengthens the mask
 * while lowering the multipliers to match, and copies the result as the haircut mask. With
 * rotation correction, and if some row of the thresholded mask is entirely hair, it also cleans
 * the binary mask, mixes soft values back in and blurs both outputs. The mask is changed in place
 * along the way, so the order of the steps matters.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/pipeline/hair_steps.h"

namespace velkora {
namespace {

// The binarisation threshold of the mask when the head is turned (3/7).
constexpr float kBinaryHairThreshold = 0.42857f;
// Rows of the mask restored around a hair border, and the ramp above them.
constexpr int kBorderRows = 10;
constexpr int kRampRows = 25;

// Every mask value of the hat rows becomes the largest value at or below it in its column.
void fillHatUpwards(cv::Mat& mask) {
    // Rows below firstKept neither change nor feed the running maximum. The index is negative when
    // the mask has no more than hairProcessingRows rows, and nothing is filled.
    const int firstKept = mask.rows - hairProcessingRows - 1;
    if (firstKept < 0) return;
    std::vector<float> running(mask.cols, 0.f);
    // Read from the bottom up, a column of 0.2, 0.7, 0.4 becomes 0.2, 0.7, 0.7. The maximum starts
    // at 0, so negative values are raised to 0.
    for (int r = firstKept; r >= 0; --r) {
        float* row = mask.ptr<float>(r);
        for (int c = 0; c < mask.cols; ++c) {
            if (running[c] > row[c])
                row[c] = running[c];
            else
                running[c] = row[c];
        }
    }
}

// Raises the mask by scale, capped at 1, and lowers the multiplier so that their product is kept.
// With scale 2, a mask of 0.4 becomes 0.8 and its multiplier is halved; 0.8 is capped at 1 and its
// multiplier is taken times 0.8. Mask values of 0 or less zero both and skip the division.
void strengthen(cv::Mat& mask, cv::Mat& multipliers, float scale) {
    for (int r = 0; r < mask.rows; ++r) {
        float* m = mask.ptr<float>(r);
        float* mu = multipliers.ptr<float>(r);
        for (int c = 0; c < mask.cols; ++c) {
            if (m[c] <= 0.f) {
                m[c] = 0.f;
                mu[c] = 0.f;
                continue;
            }
            const float f = std::min(m[c], 1.f);
            const float strengthened = std::min(f * scale, 1.f);
            mu[c] *= f / strengthened;
            m[c] = strengthened;
        }
    }
}

// Labels of the 8-connected components of a 0/1 float mask, with their statistics.
int labelComponents(const cv::Mat& binary, cv::Mat& labels, cv::Mat& stats) {
    cv::Mat bytes, centroids;
    binary.convertTo(bytes, CV_8U);
    return cv::connectedComponentsWithStats(bytes, labels, stats, centroids, 8, CV_32S);
}

// Looks for a background neighbour left, right, above or below a hair pixel. The image edge does
// not count as background, so hair cut off by the frame makes no border there.
bool isBorderPixel(const cv::Mat& b, int i, int j) {
    const float* row = b.ptr<float>(i);
    if (std::fabs(row[j] - 1.f) >= 1e-4f) return false;
    return (j > 0 && row[j - 1] <= 0.f) || (j + 1 < b.cols && row[j + 1] <= 0.f) ||
           (i > 0 && b.at<float>(i - 1, j) <= 0.f) || (i + 1 < b.rows && b.at<float>(i + 1, j) <= 0.f);
}

// Gives the soft mask back to the cleaned binary mask P around every hair border of B,
// with a ramp above it that leads from P's value into the mask's.
void restoreBorders(const cv::Mat& b, const cv::Mat& mask, cv::Mat& p) {
    const int H = b.rows;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < b.cols; ++j) {
            if (!isBorderPixel(b, i, j)) continue;
            for (int k = std::max(i - kBorderRows, 0); k <= std::min(i + kBorderRows, H - 1); ++k)
                p.at<float>(k, j) = mask.at<float>(k, j);
            // For a border at row 100, rows 90 to 110 take the soft mask and rows 65 to 89 form
            // the ramp, whose last row has t = 24/25. With s at 0 or less there is no room for a
            // ramp.
            const int s = i - kBorderRows;
            if (s <= 0) continue;
            const int k0 = std::max(s - kRampRows, 0);
            // p may already hold values restored for a border met earlier in the scan, and the
            // ramp then starts from those. The border test reads b, which stays unchanged.
            const float from = p.at<float>(k0, j), to = mask.at<float>(s, j);
            for (int l = k0; l < s; ++l) {
                const float t = float(l - k0) / float(s - k0);
                p.at<float>(l, j) = std::min(std::max(from + (to - from) * t, 0.f), 1.f);
            }
        }
}

}  // namespace

// In a 0/1 mask a row is full when its sum equals the width, so hair spans it from side to side.
// An empty mask gives true.
bool hasNoFullRow(const cv::Mat& mask) {
    VK_CHECK_EQ(mask.type(), CV_32FC1);
    for (int r = 0; r < mask.rows; ++r) {
        const float sum = static_cast<float>(cv::sum(mask.row(r))[0]);
        if (std::fabs(float(mask.cols) - sum) <= 1e-5f) return false;
    }
    return true;
}

// Keeps the largest hair component and then fills background regions enclosed by it. The mask must
// hold 0 and 1, since labelling converts it to bytes and would round fractions.
void cleanBinaryHairMask(cv::Mat& mask) {
    VK_CHECK_EQ(mask.type(), CV_32FC1);
    if (mask.empty()) return;
    cv::Mat labels, stats;
    const int hairCount = labelComponents(mask, labels, stats);
    int largest = 0;
    // Label 0 is the background and not a candidate. Equal areas keep the lower label.
    for (int l = 1; l < hairCount; ++l)
        if (largest == 0 || stats.at<int>(l, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) largest = l;
    for (int r = 0; r < mask.rows; ++r) {
        const int* label = labels.ptr<int>(r);
        float* m = mask.ptr<float>(r);
        for (int c = 0; c < mask.cols; ++c)
            if (label[c] != 0 && label[c] != largest) m[c] = 0.f;
    }

    // Background regions: the inverse, closed at the bottom so the neck joins the outside.
    cv::Mat inverse = 1.f - mask;
    inverse.row(inverse.rows - 1).setTo(1.f);
    const int backgroundCount = labelComponents(inverse, labels, stats);
    const int middle = mask.rows / 2;
    std::vector<int> middleCounts(backgroundCount, 0);
    const int* middleLabels = labels.ptr<int>(middle);
    for (int c = 0; c < mask.cols; ++c)
        if (middleLabels[c] != 0) ++middleCounts[middleLabels[c]];
    // The main region is the one with the most pixels in the middle row. If that row is all hair,
    // this stays 0 and areas are compared with that of label 0, the hair.
    int mainRegion = 0;
    for (int l = 1; l < backgroundCount; ++l)
        if (middleCounts[l] > middleCounts[mainRegion]) mainRegion = l;
    const double mainArea = stats.at<int>(mainRegion, cv::CC_STAT_AREA);

    for (int r = 0; r < mask.rows; ++r) {
        const int* label = labels.ptr<int>(r);
        float* m = mask.ptr<float>(r);
        for (int c = 0; c < mask.cols; ++c) {
            if (label[c] == 0 || label[c] == mainRegion) continue;
            // Against a main region of 5000 pixels, one of 400 (0.08) is filled whole, while one
            // of 600 (0.12) is filled just where it lies above the middle row.
            const bool small = mainArea > 0 && stats.at<int>(label[c], cv::CC_STAT_AREA) / mainArea < 0.1;
            if (r < middle || small) m[c] = 1.f;
        }
    }
}

void transformHairFromPrediction(cv::Mat& predictedHairMask, cv::Mat& predictedHairMultipliers,
                                 cv::Mat& predictedHairMaskForHaircut, bool rotationCorrection, float scale) {
    VK_CHECK_GT(scale, 0.0f);
    VK_CHECK_EQ(predictedHairMask.size(), predictedHairMultipliers.size());
    VK_CHECK_EQ(predictedHairMask.type(), CV_32FC1);
    VK_CHECK_EQ(predictedHairMultipliers.type(), CV_32FC1);
    cv::Mat& mask = predictedHairMask;
    if (mask.empty()) {
        predictedHairMaskForHaircut = cv::Mat();
        return;
    }
    if (!rotationCorrection) mask.row(mask.rows - 1).setTo(0.f);
    // Filling comes first so that the multipliers are matched to the filled values.
    fillHatUpwards(mask);
    strengthen(mask, predictedHairMultipliers, scale);
    predictedHairMaskForHaircut = mask.clone();
    if (!rotationCorrection) return;

    cv::Mat binary;
    cv::compare(mask, kBinaryHairThreshold, binary, cv::CMP_GE);
    binary.convertTo(binary, CV_32F, 1.0 / 255.0);
    // Without a full row of hair, the strengthened soft mask stands as both results.
    if (hasNoFullRow(binary)) return;
    cleanBinaryHairMask(binary);
    cv::Mat p = binary.clone();
    restoreBorders(binary, mask, p);
    for (int r = 0; r < p.rows; ++r) {
        float* pr = p.ptr<float>(r);
        const float* m = mask.ptr<float>(r);
        // Background takes its soft value back, including components that the cleaning removed.
        // The haircut mask is blurred from binary instead, which leaves them out.
        for (int c = 0; c < p.cols; ++c)
            if (pr[c] <= 0.f) pr[c] = m[c];
    }
    cv::Mat smoothedMask, smoothedHaircut;
    cv::blur(p, smoothedMask, cv::Size(10, 10), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    cv::blur(binary, smoothedHaircut, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    // Cleared after the blur, which would otherwise spread hair from the rows above into the
    // bottom row.
    smoothedMask.row(smoothedMask.rows - 1).setTo(0.f);
    smoothedHaircut.row(smoothedHaircut.rows - 1).setTo(0.f);
    predictedHairMask = smoothedMask;
    predictedHairMaskForHaircut = smoothedHaircut;
}

}  // namespace velkora
