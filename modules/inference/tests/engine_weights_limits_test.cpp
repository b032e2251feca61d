/*
 * Feeds the weight reader, and the chunk width calculation it depends on, with dimensions so large
 * or so empty that careless arithmetic would wrap or divide by zero. Raw headers are assembled
 * byte by byte and read back as a stream, and the tests check which message refuses them, because
 * that shows which check came first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "velkora/core/check.h"
#include "velkora/inference/engine_weights.h"

namespace velkora {
namespace {

// One bare 120-byte record, written field by field so that the writer's own
// checks cannot stop a record the reader must refuse.
struct RawRecord {
    int64_t kernelHeight = 1, kernelWidth = 1;
    int32_t groups = 0, inChannels = 1, outChannels = 1;

    // Unset bytes stay 0, including the weight format at offset 108. No weights or biases follow
    // the header, so even a sensible record ends as truncated.
    std::string bytes() const {
        std::string b(120, '\0');
        // The argument's type decides how many bytes are written, so the 64-bit fields need an
        // int64_t; a plain int would fill only 4 of their 8 bytes.
        auto put = [&](size_t offset, auto v) { std::memcpy(&b[offset], &v, sizeof v); };
        put(0, kernelHeight);
        put(8, kernelWidth);
        put(16, int64_t(1));
        put(24, int64_t(1));
        put(72, groups);
        put(84, int32_t(1));
        put(88, int32_t(1));
        put(92, inChannels);
        put(96, outChannels);
        put(100, int32_t(1));
        put(104, int32_t(1));
        return b;
    }
};

// Returns the refusal's message, or "accepted", which matches none of the expected texts. Other
// exceptions, such as a failed allocation, are not caught here and fail the test.
std::string readError(const std::string& bytes) {
    std::istringstream in(bytes);
    EngineNetwork network;
    try {
        readEngineWeights(in, network);
    } catch (const CheckFailure& e) {
        return e.message();
    }
    return "accepted";
}

TEST(EngineWeights, AbsurdRecordsAreRefusedBeforeAnyDivision) {
    constexpr int64_t kHuge = int64_t(1) << 61;
    struct Case {
        const char* what;
        RawRecord record;
        const char* message;
    } cases[] = {
        // The sizes of this one multiply to 0 and its chunk width to 8 x 2^61.
        {"huge kernel, no channels", {kHuge, 1, 0, 0, 0}, "layer 0: 0 input and 0 output channels"},
        {"no input channels", {3, 3, 0, 0, 4}, "0 input and 4 output channels"},
        {"no output channels", {3, 3, 0, 4, 0}, "4 input and 0 output channels"},
        {"inner product without channels", {-1, 1, 0, 0, 0}, "0 input and 0 output channels"},
        {"huge kernel with channels", {kHuge, 1, 0, 1, 1}, "truncated record"},
        {"huge grouped kernel", {kHuge, 4, 2, 2, 1}, "size overflows"},
    };
    for (const Case& c : cases) {
        const std::string message = readError(c.record.bytes());
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
}

TEST(EngineWeights, ChunkWidthOfAnAbsurdKernelFailsACheck) {
    struct Case {
        int64_t kernelHeight, kernelWidth, inChannels;
        int32_t groups;
        const char* message;
    } cases[] = {
        {int64_t(1) << 61, 1, 1, 0, "size overflows"},      // 8 x 2^61 wraps to 0
        {int64_t(1) << 60, 1, 1, 1, "size overflows"},      // 2^63 + 255 does not fit
        {int64_t(1) << 62, 4, 64, 4, "size overflows"},     // grouped
        {int64_t(1) << 30, 1 << 30, 1 << 30, 2, "size overflows"},
        {0, 3, 16, 1, "kernel 0 x 3"},
        {3, 3, 0, 2, "grouped kernel without input channels"},
    };
    for (const Case& c : cases) {
        try {
            // The result is of no interest: returning at all is the failure.
            engineChunkWidth(c.kernelHeight, c.kernelWidth, c.inChannels, c.groups);
            ADD_FAILURE() << c.kernelHeight << " x " << c.kernelWidth << " was accepted";
        } catch (const CheckFailure& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
    }
}

}  // namespace
}  // namespace velkora
