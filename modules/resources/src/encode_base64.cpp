/*
 * Encodes the input block by block through one shared state, then flushes what that state still
 * holds.
 */
#include "velkora/resources/encode_base64.h"

#include <algorithm>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/utils/base64.h"

namespace velkora {

std::string encodeBase64(const void* data, std::size_t length) {
    VK_CHECK(data != nullptr || length == 0);
    // Fixed-size blocks keep the encoder's buffer small for any input size.
    constexpr std::size_t kBlock = 65536;
    const char* bytes = static_cast<const char*>(data);
    Base64EncodeState state;
    base64InitEncodeState(state);
    // Base64 turns 3 bytes into 4 characters, so twice the block size leaves ample room.
    std::vector<char> out(2 * kBlock);
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    for (std::size_t offset = 0; offset < length; offset += kBlock) {
        const std::size_t n = std::min(kBlock, length - offset);
        // 65536 is not a multiple of 3, so state must carry leftover bytes into the next block.
        const std::int32_t written =
            base64EncodeBlock(bytes + offset, static_cast<std::int32_t>(n), out.data(), state, false, false);
        text.append(out.data(), static_cast<std::size_t>(written));
    }
    const std::int32_t written = base64EncodeBlockEnd(out.data(), state, false, false);
    text.append(out.data(), static_cast<std::size_t>(written));
    return text;
}

}  // namespace velkora
