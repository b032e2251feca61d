#pragma once
// Telling a JPEG whose bytes stop before its end: the library's decoder fills the
// missing rows with grey and reports success, so a cut-off photo would pass as whole.

#include <istream>

namespace velkora {

// True when the stream, read from its position, starts with the JPEG signature but
// its segments do not lead to the end-of-image marker: the stream ends inside a
// segment, inside a scan's compressed data or between segments, or a segment length
// is shorter than its own two bytes. False for a whole JPEG and for anything that is
// no JPEG. Bytes after the end-of-image marker are not read.
bool isTruncatedJpeg(std::istream& in);

}  // namespace velkora
