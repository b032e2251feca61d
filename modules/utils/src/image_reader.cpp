#include "velkora/utils/image_reader.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <streambuf>

#include "velkora/utils/icc_profile_reader.h"

namespace velkora {
namespace {

// Lets the marker walk read the bytes already in memory.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const char* data, std::size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
};

// The library picks its JPEG decoder by these leading bytes; other formats
// (JPEG 2000 included) carry no profile we look for.
bool hasJpegSignature(const std::string& bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

bool readAll(const std::string& filename, std::string& bytes) {
    std::ifstream in(filename, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

cv::Mat imread(const std::string& filename, int flags, int* colorSpace) {
    if (!colorSpace) return cv::imread(filename, flags);
    *colorSpace = IccColorSpace::Unspecified;
    // Read once: decoding and the marker walk share the bytes.
    std::string bytes;
    // What cannot be read (or held in one cv::Mat row) gets the library's own handling.
    if (!readAll(filename, bytes) || bytes.empty() || bytes.size() > std::size_t(INT_MAX))
        return cv::imread(filename, flags);
    cv::Mat image = cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8UC1, &bytes[0]), flags);
    if (image.empty() || !hasJpegSignature(bytes)) return image;

    MemoryBuffer buffer(bytes.data(), bytes.size());
    std::istream in(&buffer);
    *colorSpace = IccProfileReader(in).detectColorSpace();
    return image;
}

}  // namespace velkora
