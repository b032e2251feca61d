// Writes the seed corpus of the ICC profile reader's fuzz target into
// <folder>/icc_profile_fuzz/: JPEGs of the image library with the system's profiles
// embedded as APP2 chunks, whole and split in two, beside EXIF and comment segments.
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "velkora/core/testing/fuzz_input.h"

namespace {

std::string be16(size_t v) { return {char(v >> 8), char(v & 0xff)}; }

std::string segment(unsigned char code, const std::string& payload) {
    return std::string("\xff") + char(code) + be16(payload.size() + 2) + payload;
}

std::string iccChunk(int sequence, int count, const std::string& data) {
    return segment(0xE2, std::string("ICC_PROFILE", 12) + char(sequence) + char(count) + data);
}

std::string jpegWith(const std::string& segments) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", cv::Mat(6, 8, CV_8UC3, cv::Scalar(10, 120, 230)), encoded);
    const std::string jpeg(encoded.begin(), encoded.end());
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

}  // namespace

int main(int argc, char** argv) {
    using velkora::fuzz::readFile;
    using velkora::fuzz::writeFile;
    const std::string folder = velkora::fuzz::seedFolder(argc, argv, "icc_profile_fuzz");
    if (folder.empty()) return 2;
    // A profile-like blob: a zeroed header, then a description tag.
    std::string p3 = std::string(128, '\0') + "desc" + std::string(8, '\0');
    for (char c : std::string("Display P3")) p3 += std::string(1, '\0') + c;
    writeFile(folder + "/p3.jpg", jpegWith(iccChunk(1, 1, p3)));
    writeFile(folder + "/plain.jpg", jpegWith(""));
    writeFile(folder + "/exif_comment.jpg",
              jpegWith(segment(0xE1, std::string("Exif\0\0", 6) + "MM") + segment(0xFE, "note") + iccChunk(1, 1, p3)));
    for (const char* name : {"compatibleWithAdobeRGB1998.icc", "sRGB.icc"}) {
        const std::string profile = readFile(std::string("/usr/share/color/icc/") + name);
        if (profile.empty()) continue;
        writeFile(folder + "/" + name + ".jpg", jpegWith(iccChunk(1, 1, profile)));
        const size_t half = profile.size() / 2;
        writeFile(folder + "/" + name + "_split.jpg",
                  jpegWith(iccChunk(1, 2, profile.substr(0, half)) + segment(0xFE, "between") +
                           iccChunk(2, 2, profile.substr(half))));
    }
    return 0;
}
