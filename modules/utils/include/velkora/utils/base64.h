#pragma once
// Block-wise base64 encoding (RFC 4648, standard or URL-safe alphabet).

#include <cstdint>

namespace velkora {

// Progress of one encoding across blocks.
struct Base64EncodeState {
    std::int32_t step = 0;        // bytes read of the current 3-byte group (0, 1, 2)
    std::int8_t pendingBits = 0;  // 6-bit value assembled from those bytes
    std::int32_t groupCount = 0;  // complete groups since the last line feed (0..17)
};

// Largest block whose character count still fits the 32-bit result.
constexpr std::int32_t kBase64MaxBlockLength = 1500000000;

void base64InitEncodeState(Base64EncodeState& state);

// Encodes `length` bytes of `data` into `out`, continuing `state`. Writes
// length + (length + step) / 3 characters, plus a line feed after every 72
// characters when `lineFeeds` is set; returns how many it wrote. `length` must
// be in [0, kBase64MaxBlockLength]. A state with an invalid step writes nothing.
std::int32_t base64EncodeBlock(const char* data, std::int32_t length, char* out,
                               Base64EncodeState& state, bool standardAlphabet, bool lineFeeds);

// Writes the padding that ends the encoding (at most 4 characters with the
// optional final line feed) and returns how many; `state` is left as it was.
std::int32_t base64EncodeBlockEnd(char* out, const Base64EncodeState& state,
                                  bool standardAlphabet, bool lineFeeds);

}  // namespace velkora
