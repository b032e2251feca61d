#include "velkora/utils/icc_profile_reader.h"

#include <cstring>
#include <string>

namespace velkora {
namespace {

constexpr unsigned char kIccIdentifier[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O',
                                              'F', 'I', 'L', 'E', '\0'};
constexpr unsigned kIccHeaderBytes = 14;  // identifier, sequence number, chunk count

// Segments with a length field that the walk steps over.
bool isSkippedSegment(unsigned code) {
    switch (code) {
        case 0xC0: case 0xC2: case 0xC4: case 0xDA: case 0xDB: case 0xDD: case 0xE0:
        case 0xE1: case 0xFE:
            return true;
        default:
            return (code >= 0xD0 && code <= 0xD7) || (code >= 0xE3 && code <= 0xEF);
    }
}

bool isAsciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

unsigned IccProfileReader::readLength() {
    unsigned char b[2];
    in_.read(reinterpret_cast<char*>(b), 2);
    if (in_.gcount() != 2) return 0;
    return (unsigned(b[0]) << 8) | b[1];
}

bool IccProfileReader::readIccChunk(int& expectedCount, int& collected, bool& complete) {
    const unsigned length = readLength();
    if (length < 2 + kIccHeaderBytes) return false;
    unsigned char header[kIccHeaderBytes];
    in_.read(reinterpret_cast<char*>(header), kIccHeaderBytes);
    if (in_.gcount() != kIccHeaderBytes) return false;
    if (std::memcmp(header, kIccIdentifier, sizeof kIccIdentifier) != 0) return false;
    const int sequence = header[12], count = header[13];
    if (sequence == 0) return false;
    if (expectedCount < 0) expectedCount = count;
    if (count != expectedCount || sequence > expectedCount) return false;

    // Only bytes actually read are kept: a chunk cut short by the end of the file fails.
    const std::size_t dataBytes = length - 2 - kIccHeaderBytes, old = profile_.size();
    profile_.resize(old + dataBytes);
    in_.read(reinterpret_cast<char*>(profile_.data() + old), std::streamsize(dataBytes));
    if (in_.gcount() != std::streamsize(dataBytes)) return false;
    complete = ++collected == expectedCount;
    return true;
}

bool IccProfileReader::readProfile() {
    profile_.clear();
    int expectedCount = -1, collected = 0;
    try {
        while (in_.peek() != std::char_traits<char>::eof()) {
            unsigned char marker[2];
            in_.read(reinterpret_cast<char*>(marker), 2);
            if (in_.gcount() != 2 || marker[0] != 0xFF) break;
            const unsigned code = marker[1];
            if (code == 0xD8 || code == 0xD9) continue;
            if (code == 0xE2) {
                bool complete = false;
                if (!readIccChunk(expectedCount, collected, complete)) break;
                if (complete) return true;
            } else if (isSkippedSegment(code)) {
                // A skip past the end is a truncated file, also on file streams
                // where seeking past the end would succeed.
                const unsigned length = readLength();
                if (length < 2 || in_.ignore(length - 2).gcount() != std::streamsize(length - 2))
                    break;
            } else {
                break;
            }
        }
    } catch (const std::exception&) {
    }
    // Also when the stream ends with chunks still missing: that profile is truncated.
    profile_.clear();
    return false;
}

int IccProfileReader::detectColorSpace() {
    if (!readProfile()) return IccColorSpace::Unspecified;
    // Descriptions come as one- or two-byte characters; letters and digits alone
    // read the same in both.
    std::string text;
    text.reserve(profile_.size());
    for (unsigned char c : profile_)
        if (isAsciiAlnum(c)) text += static_cast<char>(c);
    if (text.find("AdobeRGB1998") != std::string::npos) return IccColorSpace::AdobeRgb1998;
    if (text.find("DisplayP3") != std::string::npos) return IccColorSpace::DisplayP3;
    return IccColorSpace::Unspecified;
}

}  // namespace velkora
