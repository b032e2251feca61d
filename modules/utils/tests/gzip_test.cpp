/*
 * Checks string compression and decompression against the system gzip program and against inputs
 * that are cut, altered or forged. The data comes from generators with fixed seeds, so a failure
 * repeats with the same bytes, and a temporary directory carries files to and from the command
 * line. Output strings are often filled with "stale" first, because a refused input must leave
 * them empty. The tests that call the gzip program skip themselves when it is absent.
 */
#include "velkora/utils/gzip.h"

#include "velkora/core/testing/outside_judge.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace velkora {
namespace {

std::string randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

// Text-like bytes that compress well but not trivially.
std::string wordBytes(std::size_t n) {
    // The index below is taken modulo 6, so the array and that number must change together. The
    // loop may run past n by part of a word, and resize then cuts the text to exactly n bytes.
    static const char* words[] = {"mesh ", "avatar ", "skin ", "joint ", "uv ", "normal\n"};
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return s;
}

// mkdtemp writes the chosen name over the X characters, so the template has to be a writable local
// array. The destructor deletes the directory with its contents, so paths from file() are good
// only while the object lives.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/velkora_gzip_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Inserting an empty file's buffer sets the failbit on ss, but str() still returns an empty
// string, which the "empty" round trip relies on.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Utils_Gzip, RoundTripReadBySystemGzip) {
    if (!testing::haveCommand("gzip")) GTEST_SKIP() << "gzip not installed";
    TempDir dir;
    // The sizes lie on both sides of two boundaries: 64 and 65 bytes, where the work buffer goes
    // from its minimum of 128 to twice the input, and 8 MiB, above which the data is packed in
    // pieces. The last case is 23 MiB in all, with 3 MiB of random bytes after the text, so it
    // holds both well and badly compressing data.
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"64 bytes (smallest buffer)", randomBytes(64, 1)},
        {"65 bytes", randomBytes(65, 2)},
        {"incompressible", randomBytes(300000, 3)},
        {"text", wordBytes(500000)},
        {"8 MiB (one pass)", wordBytes(std::size_t(8) << 20)},
        {"8 MiB and a byte (pieces, the last of one byte)", wordBytes((std::size_t(8) << 20) + 1)},
        {"20 MiB in pieces", wordBytes(std::size_t(20) << 20) + randomBytes(3 << 20, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string packed;
        ASSERT_TRUE(compressString(c.data, packed));
        writeFile(dir.file("a.gz"), packed);
        ASSERT_EQ(std::system(("gzip -d -c '" + dir.file("a.gz") + "' > '" + dir.file("a") + "'")
                                  .c_str()),
                  0);
        EXPECT_TRUE(readFile(dir.file("a")) == c.data);
        std::string back = "stale";
        ASSERT_TRUE(decompressString(packed, back));
        EXPECT_TRUE(back == c.data);
    }
}

TEST(Utils_Gzip, ReadsSystemGzipAndIgnoresTrailingBytes) {
    if (!testing::haveCommand("gzip")) GTEST_SKIP() << "gzip not installed";
    TempDir dir;
    const std::string data = wordBytes(100000);
    writeFile(dir.file("a"), data);
    ASSERT_EQ(std::system(("gzip -9 -c '" + dir.file("a") + "' > '" + dir.file("a.gz") + "'")
                              .c_str()),
              0);
    const std::string member = readFile(dir.file("a.gz"));
    // With the member itself as the tail, the input is two valid members in a row. gzip would
    // output both, but decompressString stops after the first, so data is expected once.
    for (const std::string& tail : {std::string(), std::string("trailing garbage"), member}) {
        SCOPED_TRACE(tail.size());
        std::string back;
        ASSERT_TRUE(decompressString(member + tail, back));
        EXPECT_TRUE(back == data);
    }
}

// Large inputs are one member whose header lists its pieces (so they inflate side by
// side): what the list says is checked against the data, and a list that disagrees leaves
// the member to the one-pass reading, which still finds every fault.
TEST(Utils_Gzip, PiecedMembersReadAsTheirListSaysOrInOnePass) {
    const std::string data = wordBytes(std::size_t(13) << 20);
    std::string member;
    ASSERT_TRUE(compressString(data, member));
    ASSERT_EQ(static_cast<unsigned char>(member[3]), 0x04) << "the extra field";
    ASSERT_EQ(member.substr(12, 2), "VK");
    // The list starts at byte 16: per piece its deflated, then its inflated size.
    auto withListed = [&](std::size_t at, std::uint32_t value) {
        std::string m = member;
        // Sizes are stored lowest byte first: 12345 is 0x3039, which becomes the bytes 39 30 00
        // 00.
        for (int k = 0; k < 4; ++k) m[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
        return m;
    };
    const std::uint32_t piece = 4u << 20;
    // The 13 MiB make three pieces of 4 MiB and one of 1 MiB. The inflated sizes of the first two
    // are at bytes 20 and 28; adding 1 to one and taking 1 from the other keeps the sum right, so
    // a check of the total alone would not notice.
    std::string shifted = withListed(20, piece + 1);
    for (int k = 0; k < 4; ++k) shifted[28 + k] = static_cast<char>(((piece - 1) >> (8 * k)) & 0xff);
    std::string damaged = member, badChecksum = member;
    // XOR with a nonzero value is certain to change the byte. The middle of the member is deflated
    // data, while size - 8 is where the trailer begins, with the checksum ahead of the 4-byte
    // size.
    damaged[member.size() / 2] = static_cast<char>(damaged[member.size() / 2] ^ 0x55);
    badChecksum[member.size() - 8] = static_cast<char>(badChecksum[member.size() - 8] ^ 1);
    struct Case {
        const char* what;
        std::string input;
        bool read;
    } cases[] = {
        {"as written", member, true},
        {"bytes after it", member + "trailing", true},
        {"a piece listed a byte longer, the next one shorter", shifted, true},
        {"a piece's deflated size wrong", withListed(16, 12345), true},
        {"a damaged piece", damaged, false},
        {"a wrong checksum", badChecksum, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string back = "stale";
        EXPECT_EQ(decompressString(c.input, back), c.read);
        if (c.read)
            EXPECT_TRUE(back == data);
        else
            EXPECT_TRUE(back.empty());
    }
}

TEST(Utils_Gzip, BadInputGivesFalseAndEmptyOutput) {
    std::string member;
    ASSERT_TRUE(compressString(wordBytes(5000), member));
    std::string zlibWrapped(compressBound(100), '\0');
    uLongf zlibSize = zlibWrapped.size();
    const std::string plain = wordBytes(100);
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&zlibWrapped[0]), &zlibSize,
                        reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6),
              Z_OK);
    zlibWrapped.resize(zlibSize);
    std::string corrupt = member;
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string badCrc = member;
    badCrc[badCrc.size() - 6] ^= 1;
    // The trailer's size field also sizes the first output buffer: it must stay a guess.
    std::string hugeSize = member, smallSize = member;
    // The last byte is the highest one of the size field, so 0x7f claims nearly 2 GiB for 5000
    // bytes. The other forgery claims a single byte.
    hugeSize.back() = '\x7f';
    smallSize.replace(smallSize.size() - 4, 4, std::string("\x01\0\0\0", 4));

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"single byte", "\x1f"},
        {"not gzip", "just some text, not compressed at all"},
        {"cut short", member.substr(0, member.size() - 5)},
        {"header only", member.substr(0, 10)},
        {"zlib wrapper", zlibWrapped},
        {"corrupt deflate data", corrupt},
        {"wrong checksum", badCrc},
        {"forged large size", hugeSize},
        {"forged small size", smallSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "stale";
        EXPECT_FALSE(decompressString(c.bytes, out));
        EXPECT_TRUE(out.empty());
    }
    std::string out = "stale";
    EXPECT_TRUE(decompressString("", out));
    EXPECT_TRUE(out.empty());
}

TEST(Utils_Gzip, HighlyCompressedMemberDecompressesCompletely) {
    // About 1000:1: the buffer must grow far past the input size.
    std::string data(20u << 20, '\0');
    // Every 4096-byte block starts with its own number, cut to one byte, so that a block lost or
    // misplaced can show up in otherwise uniform zeros.
    for (std::size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i >> 12);
    std::string packed;
    ASSERT_TRUE(compressString(data, packed));
    ASSERT_LT(packed.size() * 500, data.size());
    std::string back;
    ASSERT_TRUE(decompressString(packed, back));
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

TEST(Utils_Gzip, SizeLimits) {
    const std::string data = wordBytes(10000);
    std::string packed;
    ASSERT_TRUE(compressString(data, packed));

    // Over the limit: false, output untouched for compression, empty for decompression.
    std::string out = "kept";
    EXPECT_FALSE(detail::compressString(data, out, data.size() - 1));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(detail::decompressString(packed, out, data.size() - 1));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(detail::decompressString(packed, out, packed.size() - 1));
    EXPECT_TRUE(out.empty());

    // Exactly at the limit still works.
    EXPECT_TRUE(detail::compressString(data, out, data.size()));
    EXPECT_TRUE(detail::decompressString(packed, out, data.size()));
    EXPECT_TRUE(out == data);
}

TEST(Utils_Gzip, WorkBufferSize) {
    // The size is twice the input but at least 128. The 3 GiB case checks that the doubling is not
    // done in 32 bits.
    struct Case {
        std::size_t in, expected;
    } cases[] = {{0, 128}, {64, 128}, {65, 130}, {std::size_t(3) << 30, std::size_t(6) << 30}};
    for (const auto& c : cases) {
        std::size_t size = 0;
        ASSERT_TRUE(detail::gzipWorkBufferSize(c.in, size));
        EXPECT_EQ(size, c.expected) << c.in;
    }
    std::size_t size = 7;
    // Twice SIZE_MAX / 2 + 1 would wrap round to 0, so the function must refuse and leave size as
    // it was.
    EXPECT_FALSE(detail::gzipWorkBufferSize(SIZE_MAX / 2 + 1, size));
    EXPECT_EQ(size, 7u);
}

}  // namespace
}  // namespace velkora
