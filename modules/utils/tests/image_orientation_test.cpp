/*
 * Checks that rotateImage turns a picture as its orientation number says and that rotatePointBack
 * is its exact inverse for pixel positions. The source pixels carry their own row and column as
 * value, so a pixel that lands in the wrong place is recognised by its number.
 */
#include "velkora/utils/image_orientation.h"

#include <gtest/gtest.h>

#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

const char kUnknown[] = "Unknown device orientation";

// The values are unique up to 100 columns: row 2, column 3 holds 203. They pass 255 from row 3 on,
// hence 16 bits.
cv::Mat numbered(int rows, int cols) {
    cv::Mat m(rows, cols, CV_16UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<ushort>(r, c) = ushort(r * 100 + c);
    return m;
}

TEST(Utils_ImageOrientation, TurnsAndMapsEveryPixelBack) {
    const cv::Mat src = numbered(3, 4);  // 4 wide, 3 high
    struct Case {
        int orientation;
        cv::Size turned;
        ushort topLeft;  // source value that lands at (0, 0)
    } cases[] = {
        {1, {3, 4}, 200},  // clockwise: bottom-left comes to the top-left
        {2, {3, 4}, 3},    // counter-clockwise: top-right
        {3, {4, 3}, 0}, {4, {4, 3}, 203}, {5, {4, 3}, 0}, {6, {4, 3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        cv::Mat dst;
        rotateImage(src, c.orientation, dst);
        ASSERT_EQ(dst.size(), c.turned);
        EXPECT_EQ(dst.at<ushort>(0, 0), c.topLeft);
        // Going over the turned picture and back to the source checks both functions against each
        // other; topLeft above fixes the direction, which two matching mistakes would otherwise
        // hide.
        for (int y = 0; y < dst.rows; ++y)
            for (int x = 0; x < dst.cols; ++x) {
                cv::Point2f back;
                rotatePointBack(cv::Point2f(float(x), float(y)), src.size(), c.orientation, back);
                ASSERT_EQ(src.at<ushort>(int(back.y), int(back.x)), dst.at<ushort>(y, x))
                    << x << "," << y;
            }
    }
    cv::Point2f back;
    rotatePointBack({0, 0}, {4, 3}, 1, back);
    EXPECT_EQ(back, cv::Point2f(0, 2));
}

TEST(Utils_ImageOrientation, TurningInPlace) {
    cv::Mat m = numbered(3, 4);
    rotateImage(m, 1, m);
    EXPECT_EQ(m.size(), cv::Size(3, 4));
    EXPECT_EQ(m.at<ushort>(0, 0), 200);
}

TEST(Utils_ImageOrientation, UnknownOrientationKeepsImageAndWarns) {
    const cv::Mat src = numbered(3, 4);
    testing::LogCapture log;
    for (int orientation : {0, 7, -1}) {
        cv::Mat dst;
        rotateImage(src, orientation, dst);
        // Equal data pointers mean that dst shares the pixels of src and no copy was made.
        EXPECT_EQ(dst.data, src.data);
        cv::Point2f back;
        rotatePointBack({1.5f, 2}, src.size(), orientation, back);
        EXPECT_EQ(back, cv::Point2f(1.5f, 2));
    }
    EXPECT_EQ(log.count(google::GLOG_WARNING, kUnknown), 3 + 1);  // every image, the first point
}

}  // namespace
}  // namespace velkora
