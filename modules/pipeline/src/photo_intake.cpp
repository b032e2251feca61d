/*
 * Turns the caller's input, an 8-bit BGR image in memory or a photo file, into the photo the later
 * stages work on. A file is tested for opening, decoded whole and its colour space noted; both
 * sources then share the scaling to a shorter side of kPhotoShorterSide and the conversion to
 * sRGB. The photo enters the state only after the last step that can refuse it, so a return of
 * kUnreadable leaves state.photo as it was.
 */
#include "velkora/pipeline/photo_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <glog/logging.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/core/resource_names.h"
#include "velkora/utils/icc_profile_reader.h"
#include "velkora/utils/image_reader.h"
#include "velkora/utils/image_resize.h"
#include "velkora/utils/jpeg_truncation.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/srgb_conversion.h"

namespace velkora {
namespace {

// Returned for every refusal in readPhoto; the logged error tells the causes apart.
constexpr int kUnreadable = 13;
// The decoder's default limit on pixels; a photo scaled beyond it is refused too.
constexpr double kMaxPhotoPixels = double(1 << 30);

// UTF-8 of a wide path (UTF-32 here); false for a value that is no code point.
bool utf8FromWide(const std::wstring& wide, std::string& out) {
    out.clear();
    bool valid = true;
    for (wchar_t wc : wide) {
        unsigned long c = static_cast<unsigned long>(wc);
        // Surrogates and values above 0x10FFFF become U+FFFD and the loop goes on, so out stays
        // valid UTF-8 that the caller can put in its error message.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            valid = false;
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC comes here and gives E2 82 AC: 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return valid;
}

// Why the photo cannot be opened for reading, or empty when it can.
std::string openProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    // Tested before open, which would succeed on a folder with O_RDONLY. The trial open is still
    // needed, because stat also succeeds on a file that may not be read.
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return std::string();
}

// Fewer than 8 bytes compare as unequal, so no length test is needed first.
bool hasPngSignature(const std::string& bytes) { return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0; }

// The PNG without its embedded colour profile. The decoder ignores the profile but
// libpng still warns on standard error about profiles it knows to be off (the demo
// photo has one). A chunk that runs past the end, and all after it, stay as they are
// for the decoder to judge.
std::string withoutPngProfile(const std::string& bytes) {
    std::string kept = bytes.substr(0, 8);
    std::uint64_t at = 8;
    while (at + 12 <= bytes.size()) {
        const auto byte = [&](std::uint64_t i) { return std::uint64_t(static_cast<unsigned char>(bytes[i])); };
        const std::uint64_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        // A chunk is 12 bytes longer than its data: 4 each for length, type and checksum. An iCCP
        // chunk at 33 with 300 bytes of data ends at 345, and bytes 33 to 344 are not copied. In
        // 64 bits the sum cannot wrap, even for the largest length.
        const std::uint64_t end = at + 12 + length;
        if (end > bytes.size()) break;
        if (bytes.compare(at + 4, 4, "iCCP") != 0) kept.append(bytes, at, end - at);
        at = end;
    }
    return kept.append(bytes, at, std::string::npos);
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoded photo, or empty with why it could not be decoded whole in `problem`.
cv::Mat decodePhoto(const std::string& path, int& colorSpace, std::string& problem) {
    // Only the imread branch can change this; a PNG stays Unspecified.
    colorSpace = IccColorSpace::Unspecified;
    const std::string bytes = readBytes(path);
    if (bytes.empty()) {
        problem = "the file is empty";
        return cv::Mat();
    }
    cv::Mat image;
    try {
        if (hasPngSignature(bytes)) {
            std::string png = withoutPngProfile(bytes);
            // cv::Mat counts columns in int. A larger PNG leaves image empty and is refused below
            // as not decodable.
            if (png.size() <= std::size_t(INT_MAX))
                image = cv::imdecode(cv::Mat(1, int(png.size()), CV_8UC1, &png[0]), cv::IMREAD_COLOR);
        } else {
            image = imread(path, cv::IMREAD_COLOR, &colorSpace);
        }
    } catch (const std::exception& e) {
        // The decoder refuses sizes beyond its limits by throwing.
        problem = e.what();
        return cv::Mat();
    }
    if (image.empty()) {
        problem = "it is not an image the program can decode (JPEG, PNG and the like)";
        return image;
    }
    std::ifstream file(path, std::ios::binary);
    // The decoder can return a full-size image for a JPEG that was cut short, so an image that is
    // not empty does not prove the file whole.
    if (isTruncatedJpeg(file)) {
        problem = "the JPEG file ends before its image does";
        return cv::Mat();
    }
    return image;
}

}  // namespace

int readPhoto(const PipelineInput& input, PipelineState& state, const HeadPipelineParameters& parameters,
              const ProgressCallback& progress) {
    cv::Mat photo;
    int colorSpace = IccColorSpace::Unspecified;
    std::string path = input.path;
    // Pixels in memory win over both paths; after them a wide path, when given, replaces the plain
    // one.
    if (input.image.data && input.image.total() > 0) {
        if (input.image.type() != CV_8UC3) {
            LOG(ERROR) << "The input image is not 8-bit BGR: type " << input.image.type();
            return kUnreadable;
        }
        // The state gets its own pixels, so the caller may change or free its buffer afterwards.
        photo = input.image.clone();
    } else {
        if (!input.widePath.empty() && !utf8FromWide(input.widePath, path)) {
            LOG(ERROR) << "Cannot open the photo " << path << ": its name holds a value that is no character";
            return kUnreadable;
        }
        if (const std::string problem = openProblem(path); !problem.empty()) {
            LOG(ERROR) << "Cannot open the photo " << path << ": " << problem;
            return kUnreadable;
        }
        std::string problem;
        photo = decodePhoto(path, colorSpace, problem);
        if (photo.empty()) {
            LOG(ERROR) << "Cannot decode the photo " << path << ": " << problem;
            return kUnreadable;
        }
    }

    state.templateDir = joinPath(resource_names::templates::kFolder,
                                 headPipelineSubtypeToString(parameters.pipeline_subtype));

    const int shorter = std::min(photo.cols, photo.rows);
    if (shorter != kPhotoShorterSide) {
        const float scale = float(kPhotoShorterSide) / float(shorter);
        // Worked out in double and before resizing: for a long, narrow photo the product of the
        // scaled sides can pass the int range.
        const double pixels = std::round(photo.cols * double(scale)) * std::round(photo.rows * double(scale));
        if (pixels > kMaxPhotoPixels) {
            LOG(ERROR) << "A photo of " << photo.cols << " x " << photo.rows << " pixels is too long to scale to a "
                       << "shorter side of " << kPhotoShorterSide << ": " << path;
            return kUnreadable;
        }
        photo = resizeImagePyramidal(photo, cv::Size(), scale, scale, cv::INTER_CUBIC);
    }
    // An image given in memory arrives here as Unspecified, since no file was read for it.
    convertIccToSrgb(photo, colorSpace);
    state.photo = photo;
    progress(0.01f);
    return 0;
}

}  // namespace velkora
