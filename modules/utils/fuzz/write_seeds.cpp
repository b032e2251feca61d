// Writes the seed corpus of the ICC profile reader's fuzz target into
// <folder>/icc_profile_fuzz/: JPEGs of the image library with the system's profiles
// embedded as APP2 chunks, whole and split in two, beside EXIF and comment segments.
#include <string>

#include "velkora/core/testing/fuzz_input.h"
#include "velkora/utils/testing/jpeg_segments.h"

int main(int argc, char** argv) {
    using velkora::fuzz::readFile;
    using velkora::fuzz::writeFile;
    using velkora::testing::iccChunk;
    using velkora::testing::jpegSegment;
    using velkora::testing::jpegWith;
    const std::string folder = velkora::fuzz::seedFolder(argc, argv, "icc_profile_fuzz");
    if (folder.empty()) return 2;
    const std::string p3 = velkora::testing::iccProfileWith(velkora::testing::utf16be("Display P3"));
    writeFile(folder + "/p3.jpg", jpegWith(iccChunk(1, 1, p3)));
    writeFile(folder + "/plain.jpg", jpegWith(""));
    writeFile(folder + "/exif_comment.jpg",
              jpegWith(jpegSegment(0xE1, std::string("Exif\0\0", 6) + "MM") + jpegSegment(0xFE, "note") +
                       iccChunk(1, 1, p3)));
    for (const char* name : {"compatibleWithAdobeRGB1998.icc", "sRGB.icc"}) {
        const std::string profile = readFile(std::string("/usr/share/color/icc/") + name);
        if (profile.empty()) continue;
        writeFile(folder + "/" + name + ".jpg", jpegWith(iccChunk(1, 1, profile)));
        const size_t half = profile.size() / 2;
        writeFile(folder + "/" + name + "_split.jpg",
                  jpegWith(iccChunk(1, 2, profile.substr(0, half)) + jpegSegment(0xFE, "between") +
                           iccChunk(2, 2, profile.substr(half))));
    }
    return 0;
}
