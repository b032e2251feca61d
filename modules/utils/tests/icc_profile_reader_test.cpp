/*
 * Feeds hand-built JPEG byte strings to the profile reader and checks which colour space it finds,
 * then checks that imread reports the same answers for files. The reader walks the segments from
 * the start of the stream, joins the ICC chunks and looks for known names in the result; a break
 * in the walk or an incomplete set of chunks gives Unspecified. The imread tests also compare the
 * pixels with those of cv::imread, so that looking for a profile cannot change the decoded
 * picture.
 */
#include "velkora/utils/icc_profile_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "velkora/utils/image_reader.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/utils/testing/jpeg_segments.h"

namespace velkora {
namespace {

using testing::be16;
using testing::iccChunk;
using testing::iccProfileWith;
using testing::jpegSegment;
using testing::jpegWith;
using testing::plainJpeg;
using testing::utf16be;

// A new stream and reader for each call keep one case's position and collected chunks out of the
// next.
int detect(const std::string& bytes) {
    std::istringstream in(bytes);
    return IccProfileReader(in).detectColorSpace();
}

TEST(Utils_IccProfileReader, ClassifiesProfiles) {
    const std::string adobe = iccProfileWith("Adobe RGB (1998)");
    const std::string comment = jpegSegment(0xFE, "between the chunks");
    const std::string exif = jpegSegment(0xE1, std::string("Exif\0\0", 6) + "MM");
    // Explicit lengths keep the zero bytes, at which a plain C string would end. The 14 bytes
    // before the "x" are as long as "ICC_PROFILE", its zero byte and the two chunk numbers
    // together, so this segment differs from an ICC chunk by its name and not by being too short.
    const std::string foreign = jpegSegment(0xE2, std::string("FPXR\0\0\0\0\0\0\0\0\1\1", 14) + "x");
    // Names are matched with case, and Adobe wins when both names occur, even if Display P3 comes
    // first. Both "Adobe RGB (1998)" and "AdobeRGB1998" count, which the reordered chunks use:
    // "Adobe" + "RGB1998" matches, "RGB1998" + "Adobe" does not. In the two-chunk case the name is
    // split as "Adobe RG" and "B (1998)", so searching the chunks one by one would miss it. The
    // smallest valid ICC segment length is 16: 2 for the length field itself plus 14 of chunk
    // header, hence the case with 15.
    struct Case {
        const char* what;
        std::string bytes;
        int expected;
    } cases[] = {
        {"no profile", plainJpeg(), IccColorSpace::Unspecified},
        {"adobe, one chunk", jpegWith(iccChunk(1, 1, adobe)), IccColorSpace::AdobeRgb1998},
        {"adobe, two-byte characters",
         jpegWith(iccChunk(1, 1, iccProfileWith(utf16be("Adobe RGB (1998)")))),
         IccColorSpace::AdobeRgb1998},
        {"display p3", jpegWith(iccChunk(1, 1, iccProfileWith(utf16be("Display P3")))),
         IccColorSpace::DisplayP3},
        {"srgb", jpegWith(iccChunk(1, 1, iccProfileWith("sRGB IEC61966-2.1"))),
         IccColorSpace::Unspecified},
        {"both names", jpegWith(iccChunk(1, 1, iccProfileWith("Display P3 / Adobe RGB (1998)"))),
         IccColorSpace::AdobeRgb1998},
        {"lower case", jpegWith(iccChunk(1, 1, iccProfileWith("adobe rgb (1998)"))),
         IccColorSpace::Unspecified},
        {"two chunks, segments between",
         jpegWith(iccChunk(1, 2, "..Adobe RG") + exif + comment + iccChunk(2, 2, "B (1998)..")),
         IccColorSpace::AdobeRgb1998},
        // Joined in file order, whatever the sequence numbers say.
        {"second chunk first", jpegWith(iccChunk(2, 2, "Adobe") + iccChunk(1, 2, "RGB1998")),
         IccColorSpace::AdobeRgb1998},
        {"file order breaks the name", jpegWith(iccChunk(2, 2, "RGB1998") + iccChunk(1, 2, "Adobe")),
         IccColorSpace::Unspecified},
        {"complete profile ends the walk", plainJpeg().substr(0, 2) + iccChunk(1, 1, adobe) + "junk",
         IccColorSpace::AdobeRgb1998},
        {"second chunk missing", plainJpeg().substr(0, 2) + iccChunk(1, 2, adobe),
         IccColorSpace::Unspecified},
        {"count mismatch", jpegWith(iccChunk(1, 2, adobe) + iccChunk(2, 3, "x")),
         IccColorSpace::Unspecified},
        {"sequence 0", jpegWith(iccChunk(0, 1, adobe)), IccColorSpace::Unspecified},
        {"sequence above count", jpegWith(iccChunk(2, 1, adobe)), IccColorSpace::Unspecified},
        {"count 0", jpegWith(iccChunk(1, 0, adobe)), IccColorSpace::Unspecified},
        {"icc length below 16",
         jpegWith(std::string("\xff\xe2", 2) + be16(15) + std::string("ICC_PROFILE\0\1\1", 14) + adobe),
         IccColorSpace::Unspecified},
        {"fill bytes before a marker", jpegWith(std::string("\xff\xff") + iccChunk(1, 1, adobe)),
         IccColorSpace::Unspecified},
        {"skipped length below 2", jpegWith(std::string("\xff\xfe\x00\x01", 4) + iccChunk(1, 1, adobe)),
         IccColorSpace::Unspecified},
        {"unknown marker", jpegWith(std::string("\xff\xc1\x00\x02", 4) + iccChunk(1, 1, adobe)),
         IccColorSpace::Unspecified},
        {"foreign app2 first", jpegWith(foreign + iccChunk(1, 1, adobe)), IccColorSpace::Unspecified},
        {"foreign app2 between chunks",
         jpegWith(iccChunk(1, 2, adobe) + foreign + iccChunk(2, 2, "x")), IccColorSpace::Unspecified},
        {"one byte", "\xff", IccColorSpace::Unspecified},
        {"empty", "", IccColorSpace::Unspecified},
        {"not a jpeg", "\x89PNG\r\n\x1a\n", IccColorSpace::Unspecified},
    };
    for (const auto& c : cases) EXPECT_EQ(detect(c.bytes), c.expected) << c.what;
}

TEST(Utils_IccProfileReader, TruncatedFileGivesNoProfile) {
    // Chunk 1 of 2 is complete; cutting anywhere before chunk 2 ends loses the profile,
    // and no partial chunk is ever used.
    const std::string head = std::string("\xff\xd8", 2) + iccChunk(1, 2, iccProfileWith("Adobe RGB (1998)"));
    // Chunk 1 already contains the whole name, so a reader that searched it without waiting for
    // chunk 2 would answer AdobeRgb1998 and fail the loop below. The complete string needs no
    // image data after the chunks to be recognised.
    const std::string file = head + jpegSegment(0xFE, "comment") + iccChunk(2, 2, std::string(40, 'z'));
    ASSERT_EQ(detect(file), IccColorSpace::AdobeRgb1998);
    for (std::size_t cut = head.size() + 1; cut < file.size(); ++cut)
        EXPECT_EQ(detect(file.substr(0, cut)), IccColorSpace::Unspecified) << cut;
    // A single chunk cut inside its header or data.
    const std::string single = std::string("\xff\xd8", 2) + iccChunk(1, 1, iccProfileWith("Adobe RGB (1998)"));
    // After the 2-byte start marker, 6 bytes end just behind the segment's length field and 17 end
    // behind the letters "ICC_PROFILE", before their zero byte. The last cut takes only the final
    // byte of the profile.
    for (std::size_t cut : {std::size_t(6), std::size_t(17), single.size() - 1})
        EXPECT_EQ(detect(single.substr(0, cut)), IccColorSpace::Unspecified) << cut;
}

TEST(Utils_IccProfileReader, WalkCanRunAgain) {
    std::istringstream in(jpegWith(iccChunk(1, 1, iccProfileWith("Adobe RGB (1998)"))));
    IccProfileReader reader(in);
    EXPECT_EQ(reader.detectColorSpace(), IccColorSpace::AdobeRgb1998);
    // seekg does nothing on a stream whose failbit is set, so the state is cleared before going
    // back to the start.
    in.clear();
    in.seekg(0);
    EXPECT_EQ(reader.detectColorSpace(), IccColorSpace::AdobeRgb1998);
    EXPECT_FALSE(reader.readProfile());  // continues inside the compressed data
}

TEST(Utils_IccProfileReader, ReadLength) {
    std::istringstream in(std::string("\x12\x34\x56", 3));
    IccProfileReader reader(in);
    // The length is read high byte first. The second call finds only 0x56, one byte of the two it
    // needs, and returns 0 instead of half a value.
    EXPECT_EQ(reader.readLength(), 0x1234u);
    EXPECT_EQ(reader.readLength(), 0u);
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/velkora_imread_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string path = path_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Only builds the name and creates nothing, which suits both the file that must be missing and
    // the one that another program writes.
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Size and type are compared first because cv::norm throws when they differ. Two empty images
// count as the same, which the cases that cannot be decoded depend on.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(Utils_ImageReader, ReportsColorSpaceAndDecodesLikeTheLibrary) {
    TempDir dir;
    cv::Mat picture(5, 7, CV_8UC3);
    cv::randu(picture, 0, 255);
    std::vector<uchar> png;
    cv::imencode(".png", picture, png);
    // EXIF orientation 6 (turn 90 degrees clockwise) must be applied as the library does.
    const std::string exifRotated = jpegSegment(
        0xE1, std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32));
    const std::string jpeg = plainJpeg();
    struct Case {
        const char* what;
        std::string bytes;
        int expected;
    } cases[] = {
        {"adobe jpeg", jpegWith(iccChunk(1, 1, iccProfileWith("Adobe RGB (1998)"))),
         IccColorSpace::AdobeRgb1998},
        {"plain jpeg", jpeg, IccColorSpace::Unspecified},
        {"rotated jpeg", jpegWith(exifRotated + iccChunk(1, 1, iccProfileWith("Display P3"))),
         IccColorSpace::DisplayP3},
        {"png", std::string(png.begin(), png.end()), IccColorSpace::Unspecified},
        {"cut-short jpeg", jpegWith(iccChunk(1, 1, iccProfileWith("Adobe RGB (1998)"))).substr(0, 200),
         IccColorSpace::Unspecified},
        {"not an image", "hello", IccColorSpace::Unspecified},
        {"empty file", "", IccColorSpace::Unspecified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("in.img", c.bytes);
        // Set again for every case, so that the answer of the case before cannot pass for this
        // one. The file is always called in.img, which leaves the content alone to tell the
        // format.
        int space = -1;
        const cv::Mat ours = imread(path, cv::IMREAD_COLOR, &space);
        EXPECT_EQ(space, c.expected);
        EXPECT_TRUE(same(ours, cv::imread(path, cv::IMREAD_COLOR)));
        EXPECT_TRUE(same(imread(path, cv::IMREAD_COLOR, nullptr), ours));
    }
    int space = -1;
    EXPECT_TRUE(imread(dir.path("missing.jpg"), cv::IMREAD_COLOR, &space).empty());
    EXPECT_EQ(space, IccColorSpace::Unspecified);

    // The loop above only shows agreement with the library. This size shows that the turn really
    // happens: width 6 and height 8 come from a stored picture 8 wide and 6 high.
    const cv::Mat turned = imread(dir.write("t.jpg", jpegWith(exifRotated)), cv::IMREAD_COLOR, &space);
    EXPECT_EQ(turned.size(), cv::Size(6, 8));
}

TEST(Utils_ImageReader, ProfileEmbeddedByImageMagick) {
    const std::string profile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    // The profile and the JPEG writer both come from outside, so this covers a real profile that
    // the helpers above did not build.
    if (!testing::haveCommand("convert") || !testing::haveJudgeFile(profile, "icc-profiles-free"))
        GTEST_SKIP() << "ImageMagick or icc-profiles-free missing";
    TempDir dir;
    const std::string path = dir.path("adobe.jpg");
    ASSERT_EQ(std::system(("convert -size 16x8 xc:orange -profile " + profile + " '" + path + "'").c_str()),
              0);
    int space = -1;
    EXPECT_EQ(imread(path, cv::IMREAD_COLOR, &space).size(), cv::Size(16, 8));
    EXPECT_EQ(space, IccColorSpace::AdobeRgb1998);
}

}  // namespace
}  // namespace velkora
