/*
 * Checks that makeSquareRect and scaleRect resize a rectangle about its centre, changing the
 * argument in place and returning the same result.
 */
#include "velkora/utils/rect_helpers.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(Utils_RectHelpers, GrowAboutTheCentre) {
    // Growing 20 x 10 by 1.5 gives 30 x 15; x moves back 5 to 5, and y moves back 2.5 to 7.5,
    // stored as 7.
    struct Case {
        cv::Rect in;
        float factor;  // 0: makeSquareRect
        cv::Rect expected;
    } cases[] = {
        {{10, 20, 5, 8}, 0, {8, 20, 8, 8}},
        {{0, 0, 8, 5}, 0, {0, -1, 8, 8}},  // -1.5 truncates toward zero
        {{3, 4, 6, 6}, 0, {3, 4, 6, 6}},
        {{10, 10, 20, 10}, 1.5f, {5, 7, 30, 15}},
        {{10, 10, 20, 10}, 1, {10, 10, 20, 10}},
        {{10, 10, 20, 10}, 0.5f, {15, 12, 10, 5}},
    };
    for (const auto& c : cases) {
        cv::Rect rect = c.in;
        const cv::Rect returned = c.factor == 0 ? makeSquareRect(rect) : scaleRect(rect, c.factor);
        EXPECT_EQ(rect, c.expected) << c.in << " " << c.factor;
        EXPECT_EQ(returned, c.expected);
    }
}

}  // namespace
}  // namespace velkora
