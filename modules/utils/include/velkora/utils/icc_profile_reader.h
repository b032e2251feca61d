#pragma once
// Finds the ICC profile embedded in a JPEG byte stream and tells which of the
// wide-gamut spaces we convert from it names.

#include <istream>
#include <vector>

namespace velkora {

// Colour-space code of an embedded profile, carried as an int.
struct IccColorSpace {
    static constexpr int Unspecified = 0;  // no profile, or one naming neither space
    static constexpr int AdobeRgb1998 = 1;
    static constexpr int DisplayP3 = 2;
};

class IccProfileReader {
public:
    // `in` is borrowed and must stand at the first byte of the file.
    explicit IccProfileReader(std::istream& in) : in_(in) {}

    // Next two bytes as a big-endian count; 0 when fewer than two are left.
    unsigned readLength();

    // Walks the markers from the stream's position and joins the APP2 ICC chunks
    // in file order. True once all chunks are read; false on any malformed,
    // truncated or inconsistent segment and when the stream ends first.
    bool readProfile();

    // IccColorSpace code of the profile; Unspecified whenever readProfile fails.
    int detectColorSpace();

private:
    bool readIccChunk(int& expectedCount, int& collected, bool& complete);

    std::istream& in_;
    std::vector<unsigned char> profile_;
};

}  // namespace velkora
