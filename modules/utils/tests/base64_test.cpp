/*
 * Tests the streaming base64 encoder with known vectors, with the basenc command as an independent
 * reference, and with odd input splits. The encode helper runs the order of calls the encoder
 * needs: initialise the state, pass the blocks one after another, then finish once to write what
 * is pending. The state carries unfinished groups and the line position between blocks, so the
 * text must not depend on where the input was cut.
 */
#include "velkora/utils/base64.h"
#include "velkora/core/testing/outside_judge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velkora {
namespace {

// Encodes `data` split at `cuts` (ascending positions), as the resource store drives it.
std::string encode(const std::string& data, bool standard, bool lineFeeds,
                   const std::vector<std::size_t>& cuts = {}) {
    Base64EncodeState state;
    base64InitEncodeState(state);
    std::string text;
    std::vector<char> out(data.size() * 2 + 16);
    std::size_t start = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(data.size());
    for (std::size_t end : ends) {
        const std::int32_t length = static_cast<std::int32_t>(end - start);
        // Each byte gives one character, and each completed group of three gives one more. With
        // two bytes pending, a one-byte block gives 1 + (1 + 2) / 3 = 2 characters. Taken before
        // the call, which advances state.step.
        const std::int32_t expected = length + (length + state.step) / 3;
        const std::int32_t n =
            base64EncodeBlock(data.data() + start, length, out.data(), state, standard, lineFeeds);
        // Line feeds add characters that this formula does not count.
        if (!lineFeeds) {
            EXPECT_EQ(n, expected);
        }
        text.append(out.data(), n);
        start = end;
    }
    text.append(out.data(), base64EncodeBlockEnd(out.data(), state, standard, lineFeeds));
    return text;
}

std::string randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

// Returns what the basenc command prints for the data. A failed step yields a text that does not
// match the expected encoding, so the calling test fails rather than passes.
std::string basenc(const std::string& data, const char* alphabet) {
    char tmpl[] = "/tmp/velkora_b64_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return "mkstemp failed";
    close(fd);
    std::ofstream(tmpl, std::ios::binary) << data;
    // -w0 turns off line wrapping, which would otherwise put newlines into the reference.
    const std::string cmd = std::string("basenc ") + alphabet + " -w0 '" + tmpl + "'";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
        pclose(p);
    }
    std::remove(tmpl);
    return text;
}

TEST(Utils_Base64, KnownVectorsAndPadding) {
    // The last case gives its length explicitly, because a plain literal would end at the first
    // NUL.
    struct Case {
        std::string in, standard, urlSafe;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg=="},
        {"fo", "Zm8=", "Zm8="},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg=="},
        {"fooba", "Zm9vYmE=", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},  // values 62 and 63 only
        {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.in, true, false), c.standard) << c.in;
        EXPECT_EQ(encode(c.in, false, false), c.urlSafe) << c.in;
    }
}

TEST(Utils_Base64, MatchesBasencForAnySplit) {
    if (!testing::haveCommand("basenc")) GTEST_SKIP() << "basenc missing";
    const std::string data = randomBytes(200, 11);
    const std::string standard = basenc(data, "--base64");
    const std::string urlSafe = basenc(data, "--base64url");
    // 200 bytes make 67 groups of 4 characters, the last one padded. This also catches a reference
    // command that produced nothing.
    ASSERT_EQ(standard.size(), 268u);
    EXPECT_EQ(encode(data, true, false), standard);
    EXPECT_EQ(encode(data, false, false), urlSafe);
    for (std::size_t a = 0; a <= data.size(); ++a)
        for (std::size_t b : {a, a + 1, a + 2, a + 5, data.size()}) {
            // Near the end a + 1, a + 2 and a + 5 pass the data, and ends must not exceed its
            // size. With b equal to a, the middle block is empty.
            if (b > data.size()) continue;
            ASSERT_EQ(encode(data, false, false, {a, b}), urlSafe) << a << " " << b;
            ASSERT_EQ(encode(data, true, false, {a, b}), standard) << a << " " << b;
        }
    // Many small blocks, empty ones included.
    std::mt19937 rng(5);
    std::vector<std::size_t> cuts;
    // A step of 0 repeats a position and so makes an empty block.
    for (std::size_t p = 0; p < data.size(); p += rng() % 4) cuts.push_back(p);
    EXPECT_EQ(encode(data, false, false, cuts), urlSafe);
}

TEST(Utils_Base64, LineFeeds) {
    const std::string data = randomBytes(54, 3);
    Base64EncodeState state;
    base64InitEncodeState(state);
    char out[128];
    // 54 bytes give 18 groups, or 72 characters, which fill one line exactly; the 73rd is the line
    // feed.
    ASSERT_EQ(base64EncodeBlock(data.data(), 54, out, state, true, true), 73);
    EXPECT_EQ(out[72], '\n');
    EXPECT_EQ(std::string(out, 72).find('\n'), std::string::npos);
    EXPECT_EQ(state.groupCount, 0);
    // Finishing adds its own line feed even when the block has just ended a line.
    ASSERT_EQ(base64EncodeBlockEnd(out, state, true, true), 1);
    EXPECT_EQ(out[0], '\n');

    // Lines of 72 whatever the split; with line feeds off, none anywhere.
    const std::string longer = randomBytes(1000, 4);
    const std::string wrapped = encode(longer, true, true, {10, 11, 500});
    std::string expected;
    const std::string flat = encode(longer, true, false);
    // 1000 bytes encode to 1336 characters: 18 full lines and a last one of 40, which also ends in
    // a line feed.
    for (std::size_t i = 0; i < flat.size(); i += 72) expected += flat.substr(i, 72) + "\n";
    EXPECT_EQ(wrapped, expected);
    EXPECT_EQ(flat.find('\n'), std::string::npos);
}

TEST(Utils_Base64, InvalidStepWritesNothing) {
    // A valid step counts 0 to 2 pending bytes. With the values just outside that range, both
    // calls must return 0 and leave step as it was.
    for (int step : {-1, 3}) {
        Base64EncodeState state;
        state.step = step;
        char out[16] = {};
        EXPECT_EQ(base64EncodeBlock("abc", 3, out, state, true, false), 0);
        EXPECT_EQ(base64EncodeBlockEnd(out, state, true, false), 0);
        EXPECT_EQ(state.step, step);
    }
}

}  // namespace
}  // namespace velkora
