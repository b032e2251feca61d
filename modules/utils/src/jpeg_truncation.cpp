#include "velkora/utils/jpeg_truncation.h"

#include <iterator>

namespace velkora {
namespace {

constexpr int kEnd = -1;

class ByteReader {
public:
    explicit ByteReader(std::istream& in) : it_(in), end_() {}

    int next() {
        if (it_ == end_) return kEnd;
        const int b = static_cast<unsigned char>(*it_);
        ++it_;
        return b;
    }
    // False when the stream ends first.
    bool skip(unsigned count) {
        for (; count > 0; --count)
            if (next() == kEnd) return false;
        return true;
    }

private:
    std::istreambuf_iterator<char> it_, end_;
};

// The code of the next marker; bytes before it that are no marker are passed over,
// as the decoder does with a warning.
int nextMarker(ByteReader& in) {
    int b = in.next();
    for (;;) {
        while (b != 0xFF && b != kEnd) b = in.next();
        if (b == kEnd) return kEnd;
        while (b == 0xFF) b = in.next();  // fill bytes
        if (b == kEnd) return kEnd;
        if (b != 0x00) return b;
        b = in.next();
    }
}

// The marker that ends a scan's compressed data; stuffed 0xFF 0x00 and the restart
// markers belong to the data.
int markerAfterScan(ByteReader& in) {
    for (;;) {
        const int code = nextMarker(in);
        if (code == kEnd) return kEnd;
        if (code < 0xD0 || code > 0xD7) return code;
    }
}

bool hasNoLength(int code) { return code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7); }

}  // namespace

bool isTruncatedJpeg(std::istream& in) {
    ByteReader bytes(in);
    if (bytes.next() != 0xFF || bytes.next() != 0xD8 || bytes.next() != 0xFF) return false;
    int code = bytes.next();
    while (code == 0xFF) code = bytes.next();
    for (;;) {
        if (code == kEnd) return true;
        if (code == 0xD9) return false;
        if (hasNoLength(code)) {
            code = nextMarker(bytes);
            continue;
        }
        const int high = bytes.next(), low = bytes.next();
        if (low == kEnd) return true;
        const unsigned length = unsigned(high) << 8 | unsigned(low);
        // A length below its own two bytes cannot be skipped; the decoder stops there.
        if (length < 2 || !bytes.skip(length - 2)) return true;
        code = code == 0xDA ? markerAfterScan(bytes) : nextMarker(bytes);
    }
}

}  // namespace velkora
