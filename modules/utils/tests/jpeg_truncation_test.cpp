/*
 * Feeds in-memory byte strings to isTruncatedJpeg through a stream and checks both answers. Real
 * JPEGs come from OpenCV's encoder with random pixels, and variants are made by splicing bytes.
 * One test lists inputs that must not be reported, another cuts whole files at each length from
 * three bytes up, and the last uses a malformed segment.
 */
#include "velkora/utils/jpeg_truncation.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace velkora {
namespace {

bool truncated(const std::string& bytes) {
    std::istringstream in(bytes);
    return isTruncatedJpeg(in);
}

std::string encode(const char* ext, const std::vector<int>& params = {}) {
    cv::Mat picture(24, 40, CV_8UC3);
    cv::randu(picture, 0, 256);
    std::vector<uchar> bytes;
    cv::imencode(ext, picture, bytes, params);
    return std::string(bytes.begin(), bytes.end());
}

// An APP1 segment whose payload holds an end-of-image marker, as an embedded thumbnail does.
std::string withThumbnailSegment(const std::string& jpeg) {
    // The explicit length 10 keeps the two NULs, at which a plain literal would end.
    const std::string payload("Exif\0\0\xFF\xD8\xFF\xD9", 10);
    // A segment length counts its own two bytes, so the 10-byte payload is stored as 0, 12. The
    // high byte is fixed at zero, so the payload must stay below 254 bytes.
    const std::string segment = std::string("\xFF\xE1", 2) + char(0) + char(payload.size() + 2) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST(Utils_IsTruncatedJpeg, WholeJpegsAndOtherBytes) {
    const std::string baseline = encode(".jpg");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"baseline", baseline},
        {"progressive", encode(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
        {"restart markers", encode(".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
        {"thumbnail segment", withThumbnailSegment(baseline)},
        {"bytes after the end", baseline + "trailing \xFF\xD8 bytes"},
        {"fill bytes before a marker", baseline.substr(0, 2) + "\xFF\xFF\xFF" + baseline.substr(3)},
        {"png", encode(".png")},
        {"empty", ""},
        {"text", "hello"},
        {"start of image only", "\xFF\xD8"},
    };
    for (const Case& c : cases) EXPECT_FALSE(truncated(c.bytes)) << c.what;
}

TEST(Utils_IsTruncatedJpeg, EveryCutBeforeTheEnd) {
    for (const std::string& whole : {encode(".jpg"), encode(".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}),
                                     encode(".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 1}),
                                     withThumbnailSegment(encode(".jpg"))}) {
        // With the end marker as the last two bytes, each shorter prefix lacks at least half of
        // it.
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
        // Starts at 3 because two bytes, a bare start of image, count as not truncated.
        for (std::size_t size = 3; size < whole.size(); ++size)
            ASSERT_TRUE(truncated(whole.substr(0, size))) << size << " of " << whole.size();
    }
}

TEST(Utils_IsTruncatedJpeg, SegmentLengthBelowTwo) {
    const std::string bad("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8);
    EXPECT_TRUE(truncated(bad));
}

}  // namespace
}  // namespace velkora
