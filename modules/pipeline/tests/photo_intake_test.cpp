/*
 * Hands photos to readPhoto as a path, a wide path or decoded pixels, and checks the picture,
 * template folder, progress and code that come back. The runs go through intake(), which leaves
 * the results of one call in an Intake; a code of 0 means success and 13 a photo that could not be
 * used. Test files are written to the fixture's scratch folder, some by ImageMagick, and LittleCMS
 * supplies the reference for colour conversion. Tests compare pixels exactly where the shorter
 * side is already 960, since such a photo is not scaled.
 */
#include "velkora/pipeline/photo_intake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include "stage_test_support.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/testing/io_test_utils.h"

#ifdef VELKORA_HAVE_LCMS2
#include <lcms2.h>

#include "velkora/utils/testing/display_p3_profile.h"
#endif

namespace velkora {
namespace {

using testing::LogCapture;
using testing::ProgressRecord;
using testing::runCommand;
using Pipeline_ReadPhoto = testing::ScratchDir;

const char* const kAdobeProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// The code starts at -1, which is neither the 0 of success nor the 13 of refusal, so a run that
// never got its result cannot pass for either.
struct Intake {
    int code = -1;
    PipelineState state;
    ProgressRecord progress;
};

// Sets only the subtype and leaves the other parameters at their defaults. The caller owns the
// run, because the tests look at its state and progress after the call.
void intake(Intake& run, const PipelineInput& input, HeadPipelineSubtype subtype = HeadPipelineSubtype::mobile) {
    HeadPipelineParameters parameters;
    parameters.pipeline_subtype = subtype;
    run.code = readPhoto(input, run.state, parameters, run.progress.callback());
}

PipelineInput fromPath(const std::string& path) {
    PipelineInput input;
    input.path = path;
    return input;
}

// Assigning a cv::Mat shares its pixels instead of copying them, so anything written into the
// input would show in the caller's image.
PipelineInput fromPixels(const cv::Mat& image) {
    PipelineInput input;
    input.image = image;
    return input;
}

// Changes into the folder first, so the arguments can use bare file names. They pass through a
// shell, which is why callers escape the brackets and quote the drawing commands. A failed ASSERT
// leaves only this function, not the test that called it.
void convert(const std::string& dir, const std::string& arguments) {
    int status = -1;
    const std::string output = runCommand("cd '" + dir + "' && convert " + arguments, &status);
    ASSERT_EQ(status, 0) << arguments << "\n" << output;
}

// The bytes with an EXIF segment holding only the orientation tag right after the start marker.
std::string withExifOrientation(const std::string& jpeg, int orientation) {
    // The strings are built with explicit lengths because they contain zero bytes, at which a
    // plain literal would end. The orientation is a single byte between the two fixed pieces.
    const std::string tiff = std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) + char(orientation) +
                             std::string("\0\0\0\0\0\0", 6);
    // The payload is 6 + 19 + 1 + 6 = 32 bytes. A JPEG segment's length counts its own two bytes
    // as well, so 34 is written. The high byte is the fixed zero before it, so the payload must
    // stay below 254 bytes.
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const std::string segment = std::string("\xFF\xE1\0", 3) + char(payload.size() + 2) + payload;
    // The start marker takes the first two bytes and must stay in front, so the segment goes
    // between it and the rest of the file.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

TEST_F(Pipeline_ReadPhoto, ScalesTheShorterSideTo960AndNamesTheTemplateFolder) {
    // Sizes are width by height. The factor is 960 over the shorter side: 4000 x 3000 gives 4000 *
    // 960 / 3000 = 1280, and 2999 x 1001 gives 2876.16, kept as 2876. A photo smaller than that is
    // enlarged, even a single pixel.
    struct Case {
        cv::Size in, out;
        HeadPipelineSubtype subtype;
        const char* templateDir;
    } cases[] = {
        {{4000, 3000}, {1280, 960}, HeadPipelineSubtype::mobile, "templates/mobile"},
        {{3000, 4000}, {960, 1280}, HeadPipelineSubtype::female, "templates/female"},
        {{480, 640}, {960, 1280}, HeadPipelineSubtype::male, "templates/male"},
        {{960, 1280}, {960, 1280}, HeadPipelineSubtype::mobile, "templates/mobile"},
        {{1, 1}, {960, 960}, HeadPipelineSubtype::mobile, "templates/mobile"},
        {{2999, 1001}, {2876, 960}, HeadPipelineSubtype::mobile, "templates/mobile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        cv::Mat pixels(c.in, CV_8UC3);
        cv::randu(pixels, 0, 256);
        // A deep copy is needed for the later comparison; a plain assignment would share the
        // pixels and change along with them.
        const cv::Mat before = pixels.clone();
        Intake run;
        intake(run, fromPixels(pixels), c.subtype);
        ASSERT_EQ(run.code, 0);
        EXPECT_EQ(run.state.photo.size(), c.out);
        EXPECT_EQ(run.state.photo.type(), CV_8UC3);
        EXPECT_EQ(run.state.templateDir, c.templateDir);
        // Comparing the whole vector requires exactly one progress call, not merely a last value
        // of 0.01.
        EXPECT_EQ(run.progress.values, std::vector<float>{0.01f});
        EXPECT_EQ(cv::norm(pixels, before, cv::NORM_INF), 0);  // the input stays as it was
        // At the target size already, the pixels must come through bit for bit, which a needless
        // resampling could spoil.
        if (c.in == c.out) {
            EXPECT_EQ(cv::norm(run.state.photo, pixels, cv::NORM_INF), 0);
        }
    }

    // The same from a file.
    if (!testing::haveCommand("convert")) GTEST_SKIP() << "ImageMagick is missing";
    convert(dir_, "-size 4000x3000 gradient:red-blue large.jpg");
    Intake run;
    intake(run, fromPath(path("large.jpg")));
    ASSERT_EQ(run.code, 0);
    EXPECT_EQ(run.state.photo.size(), cv::Size(1280, 960));
}

TEST_F(Pipeline_ReadPhoto, ExifOrientationsComeOutUpright) {
    if (!testing::haveCommand("convert")) GTEST_SKIP() << "ImageMagick is missing";
    // Upright: red, lime / blue, white quadrants. Each stored copy is turned so that
    // its orientation tag turns it back.
    convert(dir_,
            "-size 1280x960 xc:red -fill lime -draw 'rectangle 640,0 1279,479' -fill blue "
            "-draw 'rectangle 0,480 639,959' -fill white -draw 'rectangle 640,480 1279,959' upright.png");
    // Indexed by the EXIF orientation, whose values run from 1 to 8, so entry 0 is only a filler.
    // The stored turn is the inverse of the one the tag asks for: 6 asks for a quarter turn
    // clockwise, so its copy is stored turned by -90 degrees.
    const char* storedAs[9] = {"", "", "-flop", "-rotate 180", "-flip", "-transpose", "-rotate -90", "-transverse",
                               "-rotate 90"};
    std::string commands = "upright.png -quality 95";
    for (int o = 1; o <= 8; ++o)
        commands += " \\( +clone " + std::string(storedAs[o]) + " -write stored" + std::to_string(o) +
                    ".jpg +delete \\)";
    // One command writes all eight copies: each bracket clones the upright picture, turns it,
    // writes it and drops the clone. The picture left at the end goes to null:, which writes no
    // file.
    convert(dir_, commands + " null:");
    const struct {
        cv::Point at;
        cv::Vec3b bgr;
    } quadrants[] = {{{320, 240}, {0, 0, 255}}, {{960, 240}, {0, 255, 0}}, {{320, 720}, {255, 0, 0}},
                     {{960, 720}, {255, 255, 255}}};
    // Orientations 5 to 8 are stored as 960 x 1280, so the size check alone catches a missing
    // quarter turn; the colours tell mirrored and half-turned pictures apart.
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string file = path("oriented" + std::to_string(o) + ".jpg");
        testing::writeBytes(file, withExifOrientation(testing::readBytes(path("stored" + std::to_string(o) + ".jpg")), o));
        Intake run;
        intake(run, fromPath(file));
        ASSERT_EQ(run.code, 0);
        ASSERT_EQ(run.state.photo.size(), cv::Size(1280, 960));
        for (const auto& q : quadrants) {
            const cv::Vec3b got = run.state.photo.at<cv::Vec3b>(q.at);
            // The points are the centres of the quadrants, far from the edges where JPEG blurs
            // colours. The tolerance of 24 leaves room for its loss and is still far too small to
            // confuse two of the four colours.
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], q.bgr[c], 24) << q.at;
        }
    }
}

#ifdef VELKORA_HAVE_LCMS2
bool writeDisplayP3Profile(const std::string& file) {
    cmsHPROFILE profile = testing::createDisplayP3Profile();
    const bool ok = cmsSaveProfileToFile(profile, file.c_str());
    cmsCloseProfile(profile);
    return ok;
}

// LittleCMS's sRGB rendering of an 8-bit BGR image in the profile's space.
cv::Mat littleCmsToSrgb(const cv::Mat& image, const std::string& profileFile) {
    // The byte layout BGR_8 matches OpenCV's channel order on both sides, so no channels need
    // swapping before or after.
    cmsHPROFILE source = cmsOpenProfileFromFile(profileFile.c_str(), "r");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cv::Mat out(image.size(), CV_8UC3);
    // Goes row by row, since the rows of a cv::Mat need not follow each other without gaps in
    // memory.
    for (int r = 0; r < image.rows; ++r) cmsDoTransform(transform, image.ptr(r), out.ptr(r), image.cols);
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    return out;
}
#endif

TEST_F(Pipeline_ReadPhoto, WideGamutJpegsComeOutInSrgbAsLittleCmsRendersThem) {
#ifndef VELKORA_HAVE_LCMS2
    VK_REQUIRE_JUDGE(false, "LittleCMS");
#else
    VK_REQUIRE_JUDGE(testing::haveCommand("convert"), "ImageMagick");
    VK_REQUIRE_JUDGE(access(kAdobeProfile, R_OK) == 0, "icc-profiles-free");
    const std::string p3Profile = path("display_p3.icc");
    ASSERT_TRUE(writeDisplayP3Profile(p3Profile));
    // A shorter side of 960 keeps the pixels from being scaled before the comparison.
    const std::string colourful =
        "-size 1280x960 gradient:red-blue \\( -size 960x1280 gradient:lime-yellow -rotate 90 \\) -compose blend "
        "-define compose:args=50 -composite -quality 100 -sampling-factor 1x1 ";
    // The same picture is stored under two profiles. Full quality and unreduced colour sampling
    // keep JPEG loss small.
    const struct {
        const char* file;
        std::string profile;
    } cases[] = {{"adobe.jpg", kAdobeProfile}, {"p3.jpg", p3Profile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The generated picture has no profile yet, so -profile attaches one and leaves the pixel
        // values alone. Those values then mean different colours than they would in sRGB.
        convert(dir_, colourful + "-profile '" + c.profile + "' " + c.file);
        const cv::Mat stored = cv::imread(path(c.file), cv::IMREAD_COLOR);
        const cv::Mat reference = littleCmsToSrgb(stored, c.profile);

        Intake run;
        intake(run, fromPath(path(c.file)));
        ASSERT_EQ(run.code, 0);
        ASSERT_EQ(run.state.photo.size(), stored.size());
        // NORM_INF is the largest difference of any channel. The first check fails if the profile
        // was ignored; the second allows a channel to be at most 2 steps from the reference.
        EXPECT_GT(cv::norm(run.state.photo, stored, cv::NORM_INF), 10);  // it was converted
        EXPECT_LE(cv::norm(run.state.photo, reference, cv::NORM_INF), 2);

        // The same file by its wide path, and its pixels handed in decoded, which are never converted.
        PipelineInput wide;
        const std::string file = path(c.file);
        // Widening the path one char at a time is right only for ASCII, where each byte is a whole
        // character.
        wide.widePath = std::wstring(file.begin(), file.end());
        Intake byWidePath;
        intake(byWidePath, wide);
        ASSERT_EQ(byWidePath.code, 0);
        EXPECT_EQ(cv::norm(byWidePath.state.photo, run.state.photo, cv::NORM_INF), 0);
        Intake decoded;
        intake(decoded, fromPixels(stored));
        ASSERT_EQ(decoded.code, 0);
        EXPECT_EQ(cv::norm(decoded.state.photo, stored, cv::NORM_INF), 0);
    }
#endif
}

TEST_F(Pipeline_ReadPhoto, WidePathWithNonAsciiName) {
    cv::Mat pixels(960, 1000, CV_8UC3, cv::Scalar(10, 20, 30));
    ASSERT_TRUE(cv::imwrite(path("\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE.png"), pixels));  // "фото" in UTF-8
    PipelineInput input;
    // The name is given here in code points, while the file was written under its UTF-8 bytes, so
    // the photo is found only if the wide path is converted to UTF-8. PNG is lossless and the
    // shorter side is 960, which allows an exact comparison.
    input.widePath = std::wstring(dir_.begin(), dir_.end()) + L"/\x0444\x043E\x0442\x043E.png";
    Intake run;
    intake(run, input);
    ASSERT_EQ(run.code, 0);
    EXPECT_EQ(cv::norm(run.state.photo, pixels, cv::NORM_INF), 0);
}

#ifdef VELKORA_DEMO_PHOTO
// The demo photo carries a colour profile libpng calls "known incorrect"; its warning
// is noise on every run, and the profile changes no pixel.
TEST_F(Pipeline_ReadPhoto, ThePngProfileWarningIsNotPrintedAndThePixelsStay) {
    const std::string err = path("stderr");
    // Flushes what is still buffered, so that earlier output does not end up in the captured file.
    std::fflush(stderr);
    // The descriptor itself is redirected, since libpng prints through the C library, past any C++
    // stream. The duplicate keeps the way back to the real stderr.
    const int saved = dup(STDERR_FILENO);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    dup2(fd, STDERR_FILENO);
    // Descriptor 2 now refers to the same open file, so this one can be closed without ending the
    // capture.
    close(fd);
    Intake byPath;
    intake(byPath, fromPath(VELKORA_DEMO_PHOTO));
    // Cut off, it cannot be decoded, but its profile is still no reason to warn.
    const std::string bytes = testing::readBytes(VELKORA_DEMO_PHOTO);
    testing::writeBytes(path("cut.png"), bytes.substr(0, bytes.size() / 2));
    Intake cut;
    intake(cut, fromPath(path("cut.png")));
    std::fflush(stderr);
    // Stderr is put back before the results are asserted. A failing ASSERT between the redirection
    // and this step would leave the test with stderr still going to the file, for later tests too.
    dup2(saved, STDERR_FILENO);
    close(saved);
    ASSERT_EQ(byPath.code, 0);
    EXPECT_EQ(cut.code, 13);
    EXPECT_EQ(testing::readBytes(err).find("iCCP"), std::string::npos) << testing::readBytes(err);

    Intake byPixels;
    // Decoded only after stderr is back, so a warning from this direct imread cannot reach the
    // captured file.
    intake(byPixels, fromPixels(cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR)));
    ASSERT_EQ(byPixels.code, 0);
    EXPECT_EQ(cv::norm(byPath.state.photo, byPixels.state.photo, cv::NORM_INF), 0);
}
#endif

TEST_F(Pipeline_ReadPhoto, UnreadableInputGives13) {
    std::vector<uchar> png;
    cv::imencode(".png", cv::Mat(40, 30, CV_8UC3, cv::Scalar::all(90)), png);
    std::vector<uchar> jpeg;
    cv::Mat noise(300, 400, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::imencode(".jpg", noise, jpeg);
    // The PNG's header says 40000 x 40000 pixels, beyond the decoder's limit.
    std::string hugePng(png.begin(), png.end());
    // In a PNG the 8 signature bytes and the 4-byte length and type of the first chunk come first,
    // so width and height stand at offset 16, four bytes each, high byte first; 0x9c40 is 40000.
    hugePng.replace(16, 8, std::string("\0\0\x9c\x40\0\0\x9c\x40", 8));
    // The chunk's checksum covers its type and data, 4 + 13 = 17 bytes from offset 12, and is
    // stored at 29 with the high byte first. Left as it was, it would no longer match, and the
    // header could be refused as damaged before its size was judged.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(hugePng.data() + 12), 17);
    for (int i = 0; i < 4; ++i) hugePng[29 + i] = char(crc >> (24 - 8 * i));
    const std::string notAnImage = "it is not an image the program can decode (JPEG, PNG and the like)";
    const std::string cut = "the JPEG file ends before its image does";
    const struct {
        const char* what;
        std::string bytes;
        std::string why;  // empty: the decoder's own words
    } files[] = {
        {"empty file", "", "the file is empty"},
        {"text file", "This is not an image.\n", notAnImage},
        {"truncated jpeg", std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), cut},
        {"jpeg cut before its end marker", std::string(jpeg.begin(), jpeg.end() - 2), cut},
        {"truncated png", std::string(png.begin(), png.begin() + png.size() / 2), notAnImage},
        {"zero height", "P6\n10 0\n255\n", notAnImage},
        {"size beyond the decoder's limit", hugePng, ""},
        {"netpbm beyond the decoder's limit", "P6\n100000 100000\n255\n", ""},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const std::string file = path("photo.img");
        testing::writeBytes(file, f.bytes);
        LogCapture log;
        Intake run;
        intake(run, fromPath(file));
        EXPECT_EQ(run.code, 13);
        // The reason is matched as a prefix, so an empty one accepts whatever follows the path.
        // The next check still requires this to be the only line logged.
        EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Cannot decode the photo " + file + ": " + f.why), 1)
            << log.all();
        EXPECT_EQ(log.lines().size(), 1u) << log.all();
        // Progress is reported only for a photo that was read, and a refused one leaves no picture
        // in the state.
        EXPECT_TRUE(run.progress.values.empty());
        EXPECT_TRUE(run.state.photo.empty());
    }

    // What cannot be opened is said apart from what cannot be decoded, with the system's reason.
    createDirectories(path("folder.jpg"));
    const struct {
        std::string path;
        std::string why;
    } unopened[] = {
        {path("missing.jpg"), "No such file or directory"},
        {path("folder.jpg"), "Is a directory"},
        {path("missing/photo.jpg"), "No such file or directory"},
    };
    for (const auto& u : unopened) {
        LogCapture log;
        Intake run;
        intake(run, fromPath(u.path));
        EXPECT_EQ(run.code, 13);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Cannot open the photo " + u.path + ": " + u.why), 1) << log.all();
        EXPECT_EQ(log.lines().size(), 1u) << log.all();
    }

    LogCapture log;
    PipelineInput wide;
    const std::string absent = path("absent.jpg");
    wide.widePath = std::wstring(absent.begin(), absent.end());
    Intake byWidePath;
    intake(byWidePath, wide);
    EXPECT_EQ(byWidePath.code, 13);
    // The message must show the wide path in its narrow form, the same text that a plain path
    // would give.
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Cannot open the photo " + absent + ": No such file or directory"), 1)
        << log.all();
    wide.widePath = L"\xD800.jpg";  // no code point
    intake(byWidePath, wide);
    EXPECT_EQ(byWidePath.code, 13);

    // Pixels that are not 8-bit BGR, and a strip that would grow past the decoder's limit.
    for (const cv::Mat& pixels : {cv::Mat(960, 960, CV_8UC1, cv::Scalar(0)), cv::Mat(960, 960, CV_8UC4),
                                  cv::Mat(960, 960, CV_16UC3), cv::Mat(1200000, 1, CV_8UC3, cv::Scalar::all(1))}) {
        // For the strip, raising the shorter side from 1 to 960 would take the other to 1200000 *
        // 960 = 1152000000 pixels, so it has to be refused although its type is right.
        Intake run;
        intake(run, fromPixels(pixels));
        EXPECT_EQ(run.code, 13) << pixels.size() << " type " << pixels.type();
        EXPECT_TRUE(run.progress.values.empty());
    }
}

}  // namespace
}  // namespace velkora
