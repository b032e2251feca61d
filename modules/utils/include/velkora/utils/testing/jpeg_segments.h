#pragma once
// Test and fuzz-seed support: JPEG bytes put together segment by segment, for the
// readers of what a JPEG carries beside its image (ICC profile chunks, EXIF, comments).

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace velkora::testing {

inline std::string be16(std::size_t v) { return {char(v >> 8), char(v & 0xff)}; }

// Marker, length (counting its own two bytes), payload.
inline std::string jpegSegment(unsigned char code, const std::string& payload) {
    return std::string("\xff") + char(code) + be16(payload.size() + 2) + payload;
}

// An APP2 chunk of an embedded ICC profile.
inline std::string iccChunk(int sequence, int count, const std::string& data) {
    return jpegSegment(0xE2, std::string("ICC_PROFILE", 12) + char(sequence) + char(count) + data);
}

inline std::string utf16be(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, '\0') + c;
    return out;
}

// A profile-like blob: a zeroed header, then a description tag.
inline std::string iccProfileWith(const std::string& description) {
    return std::string(128, '\0') + "desc" + std::string(8, '\0') + description;
}

// A real baseline JPEG: SOI, APP0, tables, frame, scan, EOI.
inline const std::string& plainJpeg() {
    static const std::string bytes = [] {
        cv::Mat image(6, 8, CV_8UC3, cv::Scalar(10, 120, 230));
        std::vector<uchar> buf;
        cv::imencode(".jpg", image, buf);
        return std::string(buf.begin(), buf.end());
    }();
    return bytes;
}

// The plain JPEG with `segments` placed right after its SOI marker.
inline std::string jpegWith(const std::string& segments) {
    return plainJpeg().substr(0, 2) + segments + plainJpeg().substr(2);
}

}  // namespace velkora::testing
