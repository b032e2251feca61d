#pragma once
// Whole-buffer gzip: one member in memory, through zlib.

#include <cstddef>
#include <string>

namespace velkora {

// Largest input either function accepts and largest output decompressString
// produces; anything bigger fails with an ERROR log instead of exhausting memory.
constexpr std::size_t kGzipMaxBytes = std::size_t(4) << 30;

// Compresses `input` into exactly one gzip member (default level). Inputs over 8 MiB
// are deflated in 4 MiB pieces side by side, each from an empty dictionary, and the
// member's extra field lists the pieces' sizes so that they inflate side by side too;
// any gzip reader reads the member as usual. On failure logs the zlib code at ERROR and
// leaves `output` as it was.
bool compressString(const std::string& input, std::string& output);

// Decompresses the first gzip member of `input`; bytes after it are ignored. A member
// whose listed pieces fill it exactly is inflated piece by piece side by side, any
// other in one pass.
// An empty input gives an empty output. On failure (corrupt, truncated, not
// gzip) returns false with `output` empty and logs nothing, except when a size
// limit is hit.
bool decompressString(const std::string& input, std::string& output);

namespace detail {

// Size of the single-shot deflate buffer for `inputSize` bytes (twice the input,
// at least 128); false with an ERROR log when it does not fit in size_t.
bool gzipWorkBufferSize(std::size_t inputSize, std::size_t& bufferSize);

// The two codecs with an explicit limit, so tests can reach it with small data.
bool compressString(const std::string& input, std::string& output, std::size_t maxBytes);
bool decompressString(const std::string& input, std::string& output, std::size_t maxBytes);

}  // namespace detail
}  // namespace velkora
