/*
 * Checks the two scaling routes, resizing by repeated halving and warping with a similarity
 * matrix, against plain OpenCV calls on a smooth synthetic picture. Expected results are built
 * step by step with cv::resize or cv::warpAffine and compared pixel by pixel, exactly where the
 * steps are the same and within a tolerance where they are not. Captured log lines show when the
 * scale-up warning appears, and failed checks are compared by their full message.
 */
#include "velkora/utils/image_resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "velkora/core/testing/log_capture.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

const char kScaleUp[] =
    "resizeImagePyramidal is used to scale up. But pyramidal way was tested to scale down "
    "only. So cv::resize with given interpolation will be applied once.";

// A smooth pattern, so resampling conventions change values only a little.
cv::Mat smooth(int rows, int cols, int type = CV_8UC3) {
    cv::Mat m(rows, cols, CV_32FC3);
    // The values stay between 68 and 188, so the conversion to 8 bits rounds them but never clips.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.at<cv::Vec3f>(r, c) = {float(128 + 60 * std::sin(c / 13.0)),
                                     float(128 + 60 * std::cos(r / 11.0)),
                                     float(128 + 40 * std::sin((r + c) / 17.0))};
    cv::Mat out;
    m.convertTo(out, type);
    return out;
}

// The text returned when nothing is thrown matches no expected message, so a missing check shows
// up as an ordinary mismatch. Exceptions of other types pass through.
std::string checkMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const CheckFailure& e) {
        return e.message();
    }
    return "no failure";
}

// Rotation and scale share two numbers: the diagonal entries are equal and the other two are
// opposite, which is the property warpSimilarity checks. A scale of 0.5 at 0 degrees gives 0.5 on
// the diagonal and 0 beside it.
cv::Mat similarity(double scale, double degrees, double tx, double ty) {
    const double a = degrees * CV_PI / 180;
    return (cv::Mat_<double>(2, 3) << scale * std::cos(a), -scale * std::sin(a), tx,
            scale * std::sin(a), scale * std::cos(a), ty);
}

TEST(Utils_ResizeImagePyramidal, HalvesThenResizesOnce) {
    // The width goes 1000, 500, 250, 125 and the height 800, 400, 200, 100. One more halving would
    // fall below the wanted 100 x 80, so a single ordinary resize does the rest.
    const cv::Mat src = smooth(800, 1000);
    cv::Mat expected = src;
    // The temporary cv::Mat keeps the old pixels alive while expected receives a new buffer. The
    // first round starts from the buffer of src, which stays unchanged because the new size forces
    // an allocation.
    for (int i = 0; i < 3; ++i) cv::resize(cv::Mat(expected), expected, {}, 0.5, 0.5, cv::INTER_LINEAR);
    ASSERT_EQ(expected.size(), cv::Size(125, 100));
    cv::resize(cv::Mat(expected), expected, {100, 80}, 0, 0, cv::INTER_LINEAR);

    testing::LogCapture log;
    for (const cv::Mat& result : {resizeImagePyramidal(src, {100, 80}, 0, 0, cv::INTER_LINEAR),
                                  resizeImagePyramidal(src, {}, 0.1, 0.1, cv::INTER_LINEAR)}) {
        ASSERT_EQ(result.size(), cv::Size(100, 80));
        EXPECT_EQ(cv::norm(result, expected, cv::NORM_INF), 0);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(Utils_ResizeImagePyramidal, KeptSizeSharesPixelsAndScaleUpWarns) {
    const cv::Mat src = smooth(30, 40);
    EXPECT_EQ(resizeImagePyramidal(src, {40, 30}, 0, 0, cv::INTER_CUBIC).data, src.data);
    EXPECT_EQ(resizeImagePyramidal(src, {}, 1, 1, cv::INTER_CUBIC).data, src.data);
    cv::Mat dst;
    resizeIfNeeded(src, dst, {40, 30});
    EXPECT_EQ(dst.data, src.data);
    // dst still shares the pixels of src here; the new size must give it a buffer of its own.
    resizeIfNeeded(src, dst, {20, 15});
    EXPECT_EQ(dst.size(), cv::Size(20, 15));

    testing::LogCapture log;
    const cv::Mat up = resizeImagePyramidal(src, {}, 2, 2, cv::INTER_CUBIC);
    cv::Mat direct;
    cv::resize(src, direct, {80, 60}, 0, 0, cv::INTER_CUBIC);
    EXPECT_EQ(cv::norm(up, direct, cv::NORM_INF), 0);
    resizeImagePyramidal(src, {50, 10}, 0, 0, cv::INTER_CUBIC);  // wider: still a scale-up
    EXPECT_EQ(log.count(google::GLOG_WARNING, kScaleUp), 2);
}

TEST(Utils_ResizeImagePyramidal, RejectsBadArguments) {
    const cv::Mat src = smooth(10, 10);
    // The messages quote the conditions as written in the library, variable names and trailing
    // space included, so rewording a check there means changing it here. A size with just one zero
    // side, such as 100 x 0, is refused and not completed from the other side.
    struct Case {
        cv::Mat image;
        cv::Size size;
        double fx, fy;
        std::string message;
    } cases[] = {
        {cv::Mat(), {5, 5}, 0, 0, "Check failed: srcImage.rows >= 1 && srcImage.cols >= 1 "},
        {src, {100, 0}, 0, 0, "Check failed: finalSize.width == 0 && finalSize.height == 0 "},
        {src, {-5, -5}, 0, 0, "Check failed: finalSize.width >= 1 && finalSize.height >= 1 "},
        {src, {5, 5}, 0.5, 0,
         "Check failed: std::abs(fx) < std::numeric_limits<double>::epsilon() && "
         "std::abs(fy) < std::numeric_limits<double>::epsilon() fx and fy must be zero when dst "
         "size is positive."},
        {src, {}, 0.5, 0,
         "Check failed: fx > std::numeric_limits<double>::epsilon() && fy > "
         "std::numeric_limits<double>::epsilon() fx and fy must be positive when dst size is zero."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkMessage([&] { resizeImagePyramidal(c.image, c.size, c.fx, c.fy, 2); }),
                  c.message);
}

TEST(Utils_WarpSimilarity, SizesAndIdentity) {
    const cv::Mat src = smooth(80, 100);
    testing::LogCapture log;
    const cv::Mat same = warpSimilarity(src, similarity(1, 0, 0, 0), {}, {}, cv::INTER_CUBIC);
    EXPECT_EQ(cv::norm(same, src, cv::NORM_INF), 0);
    // Without a target size the result is the source size times the scale, whatever the rotation
    // and shift: 100 x 80 at 0.5 gives 50 x 40. A size of -1 x -1 means the same as an empty one,
    // unlike in resizeImagePyramidal, where negative sizes are refused.
    struct Case {
        double scale;
        cv::Size dstSize, expected;
    } cases[] = {
        {0.5, {}, {50, 40}}, {0.25, {}, {25, 20}}, {0.5, {-1, -1}, {50, 40}},
        {0.3, {31, 17}, {31, 17}}, {1, {64, 64}, {64, 64}},
    };
    for (const auto& c : cases) {
        const cv::Mat out =
            warpSimilarity(src, similarity(c.scale, 20, 3, 4), c.dstSize, {}, cv::INTER_LINEAR);
        EXPECT_EQ(out.size(), c.expected) << c.scale;
        EXPECT_EQ(out.type(), src.type());
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(Utils_WarpSimilarity, MapsLikeOneAffineWarp) {
    const cv::Mat src = smooth(240, 320);
    const cv::Mat sRT = similarity(0.5, 25, 60, -10);
    const cv::Size size(150, 110);
    const cv::Mat ours = warpSimilarity(src, sRT, size, cv::Scalar::all(0), cv::INTER_LINEAR);
    cv::Mat direct;
    cv::warpAffine(src, direct, sRT, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // Away from the image's edges only the pixel-centre convention of halving differs.
    cv::Mat inside;
    // Warping an all-white mask the same way marks the output pixels that come from inside the
    // source. Eroding it three times drops a 3-pixel rim, where the blend with the border colour
    // differs, and the count makes sure that enough pixels are left for the comparison to mean
    // something.
    cv::warpAffine(cv::Mat(src.size(), CV_8UC1, 255), inside, sRT, size, cv::INTER_NEAREST);
    cv::erode(inside, inside, cv::Mat(), {-1, -1}, 3);
    ASSERT_GT(cv::countNonZero(inside), 5000);
    cv::Mat diff;
    cv::absdiff(ours, direct, diff);
    double worst = 0;
    std::vector<cv::Mat> planes;
    // minMaxLoc finds extremes with a mask only in single-channel images, so the channels are
    // searched one at a time.
    cv::split(diff, planes);
    for (const cv::Mat& plane : planes) {
        double m = 0;
        cv::minMaxLoc(plane, nullptr, &m, nullptr, nullptr, inside);
        worst = std::max(worst, m);
    }
    EXPECT_LE(worst, 4);
}

TEST(Utils_WarpSimilarity, PadsToTheTargetSize) {
    // The source is 10 wide and 8 high, the target 12 wide and 10 high. Row 7, column 9 is
    // therefore the last source pixel, and column 10 or row 8 is where the padding begins.
    const cv::Mat src(8, 10, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat out =
        warpSimilarity(src, similarity(1, 0, 0, 0), {12, 10}, cv::Scalar(9, 9, 9), cv::INTER_NEAREST);
    ASSERT_EQ(out.size(), cv::Size(12, 10));
    EXPECT_EQ(out.at<cv::Vec3b>(7, 9), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(out.at<cv::Vec3b>(9, 11), cv::Vec3b(9, 9, 9));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 10), cv::Vec3b(9, 9, 9));
}

TEST(Utils_WarpSimilarity, RejectsBadArguments) {
    const cv::Mat src = smooth(10, 10);
    // The diagonal is equal, but 0.1 + 0.1 is not 0, so only the second half of the condition
    // fails.
    const cv::Mat notSimilar = (cv::Mat_<double>(2, 3) << 1, 0.1, 0, 0.1, 1, 0);
    cv::Mat single;
    // The same valid numbers in 32-bit floats, so the element type is the sole reason for refusal.
    similarity(1, 0, 0, 0).convertTo(single, CV_32F);
    struct Case {
        cv::Mat image, sRT;
        cv::Size size;
        std::string message;
    } cases[] = {
        {cv::Mat(), similarity(1, 0, 0, 0), {}, "Check failed: !srcImage.empty() "},
        {src, cv::Mat::eye(3, 3, CV_64F), {}, "Check failed: sRT.rows == 2 && sRT.cols == 3 "},
        {src, single, {}, "Check failed: sRT.type() == CV_64FC1 "},
        {src, notSimilar, {},
         "Check failed: std::abs(sRT.at<double>(0,0) - sRT.at<double>(1,1)) < "
         "std::numeric_limits<double>::epsilon() && std::abs(sRT.at<double>(0,1) + "
         "sRT.at<double>(1,0)) < std::numeric_limits<double>::epsilon() This is not similarity "
         "matrix."},
        {src, similarity(1, 0, 0, 0), {0, 5}, "Check failed: dstSize.width > 0 && dstSize.height > 0 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkMessage([&] { warpSimilarity(c.image, c.sRT, c.size, {}, 2); }), c.message);
}

}  // namespace
}  // namespace velkora
