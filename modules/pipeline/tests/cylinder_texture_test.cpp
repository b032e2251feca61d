/*
 * Checks two texture functions by feeding them small synthetic images whose correct output can be
 * worked out by hand, then comparing sizes, types and pixels with those numbers. The margin tests
 * cover layout, padding, fill colour, in-place use and rejected arguments; the normal map tests
 * cover flat, sloped and saturated brightness and rejected types. Log lines count as part of the
 * behaviour and are captured, so rewording a message in the library breaks tests here. Rejection
 * is expected as a CheckFailure that leaves the output empty.
 */
#include "velkora/pipeline/cylinder_texture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

// Every pixel tells its own column and row: (x mod 256, y mod 256, x / 256 + 4 (y / 256)).
cv::Mat codedTexture(cv::Size size, int type) {
    // The type must be 8-bit with one, three or four channels. The fill of 255 survives only as
    // alpha, so an input pixel never equals a transparent one. Example: x = 300, y = 260 gives
    // (44, 4, 5).
    cv::Mat t(size, type, cv::Scalar::all(255));
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            uchar* p = t.ptr<uchar>(y) + x * t.channels();
            p[0] = uchar(x % 256);
            // With one channel, p[1] would already be the next pixel, and past the buffer at the
            // last one, so grey textures carry the column alone.
            if (t.channels() > 1) p[1] = uchar(y % 256), p[2] = uchar(x / 256 + 4 * (y / 256));
        }
    return t;
}

TEST(Pipeline_AddCylinderTextureMargins, RepeatsStripsAndEdgeRows) {
    for (int type : {CV_8UC3, CV_8UC4, CV_8UC1}) {
        const cv::Mat input = codedTexture({512, 512}, type);
        // A deep copy is needed, since a plain cv::Mat copy shares its pixels and would change
        // along with the input.
        const cv::Mat before = input.clone();
        cv::Mat out;
        addCylinderTextureMargins(out, input, false, 0.1875f, 64, false);
        // Wrap 0.1875 of 512 is 96 columns a side: 96 + 512 + 96 = 704. Rows are 64 + 512 + 64 +
        // 64 = 704. This must be an ASSERT because the probes below index up to these bounds.
        ASSERT_EQ(out.size(), cv::Size(704, 704));
        ASSERT_EQ(out.type(), type);
        EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0) << "the input changed";

        // Columns: input 416 .. 511, the input, input 0 .. 95; rows: 64 copies of row 0, the
        // input, 64 copies of row 511, 64 black (and transparent) rows.
        auto inputAt = [&](int x, int y) -> cv::Mat { return input(cv::Rect(x, y, 1, 1)); };
        auto outAt = [&](int x, int y) -> cv::Mat { return out(cv::Rect(x, y, 1, 1)); };
        struct Probe {
            int outX, outY, inX, inY;
        };
        // Probes sit on both sides of the seams at columns 96 and 608 and in the repeated rows.
        // Example: output (95, 300) lies in the left strip, so it comes from column 416 + 95 = 511
        // and row 300 - 64 = 236. The probes at (10, 0) and (650, 639) show that the repeated rows
        // also span the wrapped strips.
        const Probe probes[] = {{0, 64, 416, 0},   {95, 300, 511, 236}, {96, 64, 0, 0},     {607, 575, 511, 511},
                                {608, 100, 0, 36}, {703, 575, 95, 511}, {300, 0, 204, 0},   {300, 63, 204, 0},
                                {10, 0, 426, 0},   {300, 576, 204, 511}, {650, 639, 42, 511}};
        for (const Probe& p : probes)
            EXPECT_EQ(cv::norm(outAt(p.outX, p.outY), inputAt(p.inX, p.inY), cv::NORM_INF), 0)
                << "type " << type << " at " << p.outX << ", " << p.outY;
        // countNonZero takes a single channel, so reshape(1) lays the channels out as extra
        // columns; this way alpha is checked too.
        EXPECT_EQ(cv::countNonZero(out.rowRange(640, 704).reshape(1)), 0) << "the fill band is not zero";
    }
}

TEST(Pipeline_AddCylinderTextureMargins, SizesAndPadding) {
    struct Case {
        int side;
        bool pad;
        cv::Size size;
        int notSquare, invalidPad;
    };
    // A side of 768 gives 768 + 2 x 144 = 1056 columns and 768 + 3 x 64 = 960 rows. Padding to
    // 1024 would then need 1024 - 1056 = -32 columns, so both errors are logged and the size stays
    // unpadded. Without padding the same shape logs neither.
    const Case cases[] = {{512, false, {704, 704}, 0, 0},
                          {512, true, {1024, 1024}, 0, 0},
                          {768, false, {1056, 960}, 0, 0},
                          {768, true, {1056, 960}, 1, 1}};
    for (const Case& c : cases) {
        testing::LogCapture log;
        const cv::Mat input(c.side, c.side, CV_8UC3, cv::Scalar(10, 20, 30));
        cv::Mat out;
        addCylinderTextureMargins(out, input, false, 0.1875f, 64, c.pad);
        EXPECT_EQ(out.size(), c.size) << c.side << (c.pad ? " padded" : "");
        EXPECT_EQ(log.count(google::GLOG_ERROR, "not-square texture"), c.notSquare);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "invalid pad: -32"), c.invalidPad);
        if (c.side == 512 && c.pad) {
            // Padding goes to the right and below, so the content keeps its coordinates. The zero
            // rows from 640 are the 64 fill rows plus 320 rows of padding.
            EXPECT_EQ(cv::countNonZero(out.colRange(704, 1024).reshape(1)), 0);
            EXPECT_EQ(cv::countNonZero(out.rowRange(640, 1024).reshape(1)), 0);
            // The arguments are row, then column: this is the last texture row, 64 + 511, at the
            // last wrapped column.
            EXPECT_EQ(out.at<cv::Vec3b>(575, 703), cv::Vec3b(10, 20, 30));
        }
    }
}

TEST(Pipeline_AddCylinderTextureMargins, MedianFillIgnoresOutliers) {
    // Last two rows mostly skin with a few bright and dark outliers: the fill is the skin
    // colour, alpha 0, and every channel of the fill band carries it.
    for (int type : {CV_8UC3, CV_8UC4}) {
        cv::Mat input(64, 64, type, cv::Scalar(50, 60, 70, 255));
        input.rowRange(62, 64).setTo(cv::Scalar(120, 140, 180, 255));
        // Eight of 64 pixels in each row are spoiled. A plain mean over the two rows would shift
        // blue by about 8 and green by about 9, well outside the tolerance of 1 below.
        for (int x = 0; x < 64; x += 9) {
            input.at<uchar>(62, x * input.channels()) = 255;
            input.at<uchar>(63, x * input.channels() + 1) = 0;
        }
        testing::LogCapture log;
        cv::Mat out;
        addCylinderTextureMargins(out, input, true, 0.25f, 8, false);
        ASSERT_EQ(out.size(), cv::Size(96, 88));
        EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "geometric median time: "), 1);
        const cv::Scalar expected(120, 140, 180, 0);
        // Rows 80 to 87 are the fill band, after 8 + 64 + 8 rows. The step of 19 reaches both
        // outer columns, 0 and 95.
        for (int y = 80; y < 88; ++y)
            for (int x = 0; x < 96; x += 19)
                for (int k = 0; k < out.channels(); ++k)
                    EXPECT_NEAR(out.ptr<uchar>(y)[x * out.channels() + k], expected[k], 1) << "channel " << k;
    }
}

TEST(Pipeline_AddCylinderTextureMargins, AcceptsItsOwnOutputAsInput) {
    cv::Mat image = codedTexture({64, 64}, CV_8UC3);
    const cv::Mat original = image.clone();
    addCylinderTextureMargins(image, image, false, 0.25f, 4, false);
    ASSERT_EQ(image.size(), cv::Size(96, 76));
    // The input lands at column 0.25 x 64 = 16 and row 4, so a match shows its pixels were read
    // before the shared image was overwritten.
    EXPECT_EQ(cv::norm(image(cv::Rect(16, 4, 64, 64)), original, cv::NORM_INF), 0);
}

TEST(Pipeline_AddCylinderTextureMargins, RejectsBadInput) {
    struct Case {
        const char* name;
        cv::Mat input;
        bool median;
        float wrap;
        int band;
    };
    // Grey is rejected only together with the median fill; the first test passes it without.
    const Case cases[] = {{"empty", cv::Mat(), false, 0.1875f, 64},
                          {"16-bit", cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(1)), false, 0.1875f, 64},
                          {"two channels", cv::Mat(8, 8, CV_8UC2, cv::Scalar::all(1)), false, 0.1875f, 64},
                          {"grey median", cv::Mat(8, 8, CV_8UC1, cv::Scalar::all(1)), true, 0.1875f, 64},
                          {"wrap above one", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)), false, 1.5f, 64},
                          {"negative band", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(1)), false, 0.1875f, -1}};
    for (const Case& c : cases) {
        cv::Mat out;
        EXPECT_THROW(addCylinderTextureMargins(out, c.input, c.median, c.wrap, c.band, false), CheckFailure) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST(Pipeline_ComputeNormalMapFromTexture, FlatGreyAndSlopes) {
    struct Case {
        int type;
        bool invertGreen;
        cv::Vec3b expected;
    };
    // Expected values are in blue, green, red order. Inverting green turns 127 into 255 - 127 =
    // 128, and the alpha of 40 must have no influence.
    const Case flat[] = {{CV_8UC3, false, {255, 127, 127}}, {CV_8UC3, true, {255, 128, 127}},
                         {CV_8UC4, false, {255, 127, 127}}, {CV_8UC1, true, {255, 128, 127}}};
    for (const Case& c : flat) {
        const cv::Mat grey(32, 48, c.type, cv::Scalar(128, 128, 128, 40));
        cv::Mat normals;
        computeNormalMapFromTexture(grey, normals, c.invertGreen);
        ASSERT_EQ(normals.type(), CV_8UC3);
        ASSERT_EQ(normals.size(), grey.size());
        std::vector<cv::Mat> channels;
        cv::split(normals, channels);
        for (int k = 0; k < 3; ++k) {
            double low, high;
            // Equal minimum and maximum prove the value for the whole image, borders included.
            cv::minMaxLoc(channels[k], &low, &high);
            EXPECT_EQ(low, c.expected[k]) << "type " << c.type << " channel " << k;
            EXPECT_EQ(high, c.expected[k]) << "type " << c.type << " channel " << k;
        }
    }

    // Brightness rising by 2 a column: 0.2 x 4 x 4 = 3.2 above 127 in red. Falling by 3 a
    // column and a row: 0.2 x 4 x 6 = 4.8 below 127 in red and green, blue still 255.
    cv::Mat ramp(40, 40, CV_8UC1), slope(40, 40, CV_8UC1);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // Both formulas stay within 0 to 255 over the 40 x 40 image (20 to 98 and 250 down to
            // 16), so no wraparound adds a false edge.
            ramp.at<uchar>(y, x) = uchar(2 * x + 20);
            slope.at<uchar>(y, x) = uchar(250 - 3 * (x + y));
        }
    cv::Mat normals;
    computeNormalMapFromTexture(ramp, normals, false);
    EXPECT_EQ(normals.at<cv::Vec3b>(20, 20), cv::Vec3b(255, 127, 130));
    computeNormalMapFromTexture(slope, normals, false);
    EXPECT_EQ(normals.at<cv::Vec3b>(20, 20), cv::Vec3b(255, 122, 122));

    // Blue comes from the raw channels, not from slopes about 127: only steep falls in both
    // directions pull it below 255; equally steep rises saturate it.
    cv::Mat falling(8, 8, CV_8UC1), rising(8, 8, CV_8UC1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Saturation matters: at x + y = 5 the value is -45, which clamps to 0, where a plain
            // cast would wrap to 211 and reverse the slope.
            falling.at<uchar>(y, x) = cv::saturate_cast<uchar>(255 - 60 * (x + y));
            rising.at<uchar>(y, x) = cv::saturate_cast<uchar>(60 * (x + y));
        }
    double low, high;
    computeNormalMapFromTexture(falling, normals, false);
    // The input is no longer needed, so its matrix is reused for the blue channel.
    cv::extractChannel(normals, falling, 0);
    cv::minMaxLoc(falling, &low, &high);
    EXPECT_LT(low, 255);
    computeNormalMapFromTexture(rising, normals, false);
    cv::extractChannel(normals, rising, 0);
    cv::minMaxLoc(rising, &low, &high);
    EXPECT_EQ(low, 255);
}

TEST(Pipeline_ComputeNormalMapFromTexture, RejectsOtherTypes) {
    for (const cv::Mat& texture : {cv::Mat(8, 8, CV_16UC3), cv::Mat(8, 8, CV_32FC1), cv::Mat(8, 8, CV_8UC2), cv::Mat()}) {
        cv::Mat normals;
        try {
            computeNormalMapFromTexture(texture, normals, true);
            ADD_FAILURE() << "type " << texture.type() << " accepted";
        } catch (const CheckFailure& e) {
            // An empty cv::Mat reports type CV_8UC1, which is an accepted type, so its rejection
            // is not tied to the message for unsupported types.
            if (!texture.empty()) {
                EXPECT_EQ(e.message(), "Not implemented yet");
            }
        }
        EXPECT_TRUE(normals.empty());
    }
}

}  // namespace
}  // namespace velkora
