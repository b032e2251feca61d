/*
 * Turns bytes into base64 text piece by piece, so input cut at any byte gives the same text as one
 * call over the whole. The state carries what a block leaves open: the position in a three-byte
 * group, the bits not yet written and the groups on the current line. A stream is initialised
 * once, fed through block calls in order, then closed by the end call.
 */
#include "velkora/utils/base64.h"

#include "velkora/core/check.h"

namespace velkora {
namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kGroupsPerLine = 18;  // 72 characters

}  // namespace

void base64InitEncodeState(Base64EncodeState& state) {
    state.step = 0;
    state.pendingBits = 0;
    state.groupCount = 0;
}

std::int32_t base64EncodeBlock(const char* data, std::int32_t length, char* out,
                               Base64EncodeState& state, bool standardAlphabet, bool lineFeeds) {
    VK_CHECK(length >= 0 && length <= kBase64MaxBlockLength) << "base64 block length " << length;
    // A step outside 0 to 2 writes nothing and leaves the state as it was.
    if (state.step < 0 || state.step > 2) return 0;
    const char* alphabet = standardAlphabet ? kStandard : kUrlSafe;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    char* o = out;
    int step = state.step;
    int pending = state.pendingBits & 63;
    int groups = state.groupCount;
    for (std::int32_t i = 0; i < length; ++i) {
        const unsigned b = in[i];
        switch (step) {
            case 0:
                *o++ = alphabet[b >> 2];
                // The low bits wait, already shifted into place for the next index: 'M' (77)
                // writes 'T' (19) and keeps 16, which ends as "TQ==" if no byte follows.
                pending = (b & 3) << 4;
                step = 1;
                break;
            case 1:
                *o++ = alphabet[pending | (b >> 4)];
                pending = (b & 15) << 2;
                step = 2;
                break;
            default:
                *o++ = alphabet[pending | (b >> 6)];
                *o++ = alphabet[b & 63];
                if (++groups >= kGroupsPerLine) {
                    if (lineFeeds) *o++ = '\n';
                    groups = 0;
                }
                step = 0;
                break;
        }
    }
    state.step = step;
    state.pendingBits = static_cast<std::int8_t>(pending);
    state.groupCount = groups;
    return static_cast<std::int32_t>(o - out);
}

std::int32_t base64EncodeBlockEnd(char* out, const Base64EncodeState& state,
                                  bool standardAlphabet, bool lineFeeds) {
    const char* alphabet = standardAlphabet ? kStandard : kUrlSafe;
    char* o = out;
    // Step 0 means the last group was complete and needs no padding.
    if (state.step == 1 || state.step == 2) {
        *o++ = alphabet[state.pendingBits & 63];
        *o++ = '=';
        if (state.step == 1) *o++ = '=';
    }
    if (lineFeeds) *o++ = '\n';
    return static_cast<std::int32_t>(o - out);
}

}  // namespace velkora
