#include "velkora/pipeline/hair_steps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "head_prediction_fixtures.h"
#include "velkora/core/testing/check_message.h"

namespace velkora {
namespace {

using testing::checkMessage;

cv::Mat floats(int rows, int cols, float value = 0.f) { return cv::Mat(rows, cols, CV_32FC1, cv::Scalar(value)); }

TEST(Pipeline_TransformHairFromPrediction, StrengthensEveryTexelAndKeepsMaskTimesMultiplier) {
    struct Case {
        float mask, multiplier, expectedMask, expectedMultiplier;
    } cases[] = {
        {0.f, 3.f, 0.f, 0.f},
        {-0.3f, 3.f, 0.f, 0.f},
        {2.f, 3.f, 1.f, 3.f},
        {0.5f, 2.f, 0.525f, 2.f * (0.5f / 0.525f)},
        {0.9f, 1.f, 0.945f, 0.9f / 0.945f},
        {1.f, 1.5f, 1.f, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // Below 413 rows the upward fill leaves the mask alone.
        cv::Mat mask = floats(4, 3, c.mask), multipliers = floats(4, 3, c.multiplier), haircut;
        transformHairFromPrediction(mask, multipliers, haircut, false, 1.05f);
        EXPECT_FLOAT_EQ(mask.at<float>(1, 2), c.expectedMask);
        EXPECT_FLOAT_EQ(multipliers.at<float>(1, 2), c.expectedMultiplier);
        EXPECT_EQ(cv::norm(haircut, mask, cv::NORM_INF), 0.0);
        EXPECT_EQ(mask.at<float>(3, 0), 0.f) << "the last row is cleared";
    }
}

TEST(Pipeline_TransformHairFromPrediction, FillsTheHatUpwardsWithTheColumnMaximum) {
    // 420 rows: the fill covers rows 0 to 7 and reads nothing below them.
    cv::Mat mask = floats(420, 2), multipliers = floats(420, 2, 1.f), haircut;
    auto column = [&](int r) -> float& { return mask.at<float>(r, 0); };
    column(8) = 1.f;
    column(7) = 0.8f;
    column(3) = 0.2f;
    column(2) = 0.9f;
    column(0) = 0.1f;
    transformHairFromPrediction(mask, multipliers, haircut, false, 1.f);
    const float expected[] = {0.9f, 0.9f, 0.9f, 0.8f, 0.8f, 0.8f, 0.8f, 0.8f, 1.f};
    for (int r = 0; r < 9; ++r) EXPECT_FLOAT_EQ(column(r), expected[r]) << "row " << r;
    EXPECT_EQ(mask.at<float>(5, 1), 0.f);
    EXPECT_FLOAT_EQ(multipliers.at<float>(5, 0), 1.f) << "a raised texel keeps mask x multiplier of its own";

    // At 412 rows or fewer nothing is filled.
    cv::Mat shortMask = floats(412, 1), shortMultipliers = floats(412, 1, 1.f);
    shortMask.at<float>(5, 0) = 0.7f;
    transformHairFromPrediction(shortMask, shortMultipliers, haircut, false, 1.f);
    EXPECT_EQ(shortMask.at<float>(0, 0), 0.f);
}

TEST(Pipeline_TransformHairFromPrediction, FailsItsChecksWithBothValues) {
    cv::Mat mask = floats(4, 3), multipliers = floats(4, 3), wide = floats(4, 4), haircut;
    cv::Mat doubles(4, 3, CV_64FC1, cv::Scalar(0));
    const std::string floatType = "(((5) & ((1 << 3) - 1)) + (((1)-1) << 3))";
    struct Case {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { transformHairFromPrediction(mask, multipliers, haircut, false, 0.f); },
         "Check failed: scale > 0.0f (0 vs. 0) "},
        {[&] { transformHairFromPrediction(mask, wide, haircut, false, 1.05f); },
         "Check failed: predictedHairMask.size() == predictedHairMultipliers.size() ([3 x 4] vs. [4 x 4]) "},
        {[&] { transformHairFromPrediction(doubles, multipliers, haircut, false, 1.05f); },
         "Check failed: predictedHairMask.type() == " + floatType + " (6 vs. 5) "},
        {[&] { transformHairFromPrediction(mask, doubles, haircut, true, 1.05f); },
         "Check failed: predictedHairMultipliers.type() == " + floatType + " (6 vs. 5) "},
    };
    for (const Case& c : cases) EXPECT_EQ(checkMessage(c.call), c.message);
}

// 64 x 64: a cap of hair over rows 0 to 30 and an island of hair lower down.
cv::Mat capWithIsland() {
    cv::Mat mask = floats(64, 64);
    mask.rowRange(0, 31).setTo(0.9f);
    mask(cv::Rect(10, 50, 3, 3)).setTo(0.9f);
    mask.row(63).setTo(0.6f);
    return mask;
}

TEST(Pipeline_TransformHairFromPrediction, CleansAndSmoothsBothMasksOfATurnedHead) {
    cv::Mat mask = capWithIsland(), multipliers = floats(64, 64, 1.f), haircut;
    transformHairFromPrediction(mask, multipliers, haircut, true, 1.05f);
    ASSERT_EQ(haircut.size(), mask.size());
    EXPECT_FLOAT_EQ(haircut.at<float>(10, 30), 1.f) << "inside the cap";
    EXPECT_FLOAT_EQ(haircut.at<float>(51, 11), 0.f) << "the island is no hair of the haircut";
    EXPECT_NEAR(haircut.at<float>(30, 30), 4.f / 7.f, 1e-6) << "the 7 x 7 box across the cap's edge";
    // Rows 0 to 19 ramp from the cleaned 1 down to the strengthened 0.945 restored at the
    // border's rows 20 to 40; the 10 x 10 box at row 10 averages rows 5 to 14 of the ramp.
    EXPECT_NEAR(mask.at<float>(10, 30), 1.f - 0.055f * 9.5f / 20.f, 1e-6);
    EXPECT_NEAR(mask.at<float>(25, 30), 0.945f, 1e-6) << "the strengthened mask restored at the border";
    EXPECT_GT(mask.at<float>(51, 11), 0.f) << "the soft mask keeps what the cleaning took";
    EXPECT_EQ(cv::countNonZero(mask.row(63)), 0);
    EXPECT_EQ(cv::countNonZero(haircut.row(63)), 0);
    double lo = 0, hi = 0;
    cv::minMaxLoc(mask, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);

    // Without a fully covered row only the fill and the strengthening apply, and the
    // last row keeps its values.
    cv::Mat open = capWithIsland(), openMultipliers = floats(64, 64, 1.f);
    open.col(0).setTo(0.f);
    transformHairFromPrediction(open, openMultipliers, haircut, true, 1.05f);
    EXPECT_NEAR(open.at<float>(63, 5), 0.63f, 1e-6);
    EXPECT_EQ(cv::norm(haircut, open, cv::NORM_INF), 0.0);
    EXPECT_NEAR(open.at<float>(51, 11), 0.945f, 1e-6);
}

TEST(Pipeline_HasNoFullRow, FindsARowSummingToTheWidth) {
    cv::Mat ones = floats(5, 7, 1.f), oneFull = floats(5, 7), gaps = floats(5, 7, 1.f), halves = floats(5, 7, 0.5f);
    oneFull.row(4).setTo(1.f);
    for (int r = 0; r < 5; ++r) gaps.at<float>(r, r) = 0.f;
    struct Case {
        const char* name;
        cv::Mat mask;
        bool expected;
    } cases[] = {{"all ones", ones, false},
                 {"one full row", oneFull, false},
                 {"a gap in every row", gaps, true},
                 {"half covered", halves, true},
                 {"no rows", floats(0, 7), true}};
    for (const Case& c : cases) EXPECT_EQ(hasNoFullRow(c.mask), c.expected) << c.name;
}

TEST(Pipeline_CleanBinaryHairMask, KeepsTheLargestHairRegionAndFillsItsHoles) {
    // Hair over the top ten rows and down the left half to row 29; the background
    // crosses the middle row (20) on the right.
    cv::Mat mask = floats(40, 40);
    mask.rowRange(0, 10).setTo(1.f);
    mask(cv::Rect(0, 10, 20, 20)).setTo(1.f);
    mask(cv::Rect(3, 3, 2, 2)).setTo(0.f);     // small hole, upper half
    mask(cv::Rect(6, 14, 12, 12)).setTo(0.f);  // large hole across the middle row
    mask(cv::Rect(2, 27, 2, 2)).setTo(0.f);    // small hole, lower half
    mask(cv::Rect(34, 34, 2, 2)).setTo(1.f);   // hair island
    cv::Mat expected = mask.clone();
    expected(cv::Rect(3, 3, 2, 2)).setTo(1.f);
    expected(cv::Rect(6, 14, 12, 6)).setTo(1.f);  // only its upper-half rows
    expected(cv::Rect(2, 27, 2, 2)).setTo(1.f);
    expected(cv::Rect(34, 34, 2, 2)).setTo(0.f);
    cleanBinaryHairMask(mask);
    cv::Mat diff;
    cv::absdiff(mask, expected, diff);
    EXPECT_EQ(cv::countNonZero(diff), 0);
    EXPECT_EQ(mask.at<float>(22, 10), 0.f) << "a large lower hole stays";
}

TEST(Pipeline_SegmentHairStep, GivesTheHairColourOrNoneWhenTooLittleHair) {
    cv::Mat photo(400, 500, CV_8UC3, cv::Scalar(60, 80, 100));
    struct Case {
        float probability;
        bool hair;
    } cases[] = {{1.f, true}, {0.9f, false}, {0.f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probability);
        testing::MemoryStore store;
        testing::putHairSegmenter(store, c.probability);
        const cv::Scalar colour = segmentHairStep(photo, testing::photoLandmarks());
        if (!c.hair) {
            EXPECT_EQ(colour, cv::Scalar(-1, -1, -1, 0));
            continue;
        }
        // The photograph's colour, a little brightened.
        EXPECT_GE(colour[2], 100);
        EXPECT_LE(colour[2], 110);
        EXPECT_LT(colour[0], colour[1]);
        EXPECT_LT(colour[1], colour[2]);
        EXPECT_EQ(colour[3], 0);
    }
}

}  // namespace
}  // namespace velkora
