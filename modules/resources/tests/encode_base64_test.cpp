#include "velkora/resources/encode_base64.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace velkora {
namespace {

TEST(Resources_EncodeBase64, urlSafeAlphabetWithPadding) {
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "-_8="},  // 62 and 63 are '-' and '_'
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeBase64(c.bytes.data(), c.bytes.size()), c.text) << c.text;
}

TEST(Resources_EncodeBase64, largeInputMatchesBasenc) {
    if (!testing::haveCommand("basenc")) GTEST_SKIP() << "basenc is not installed";
    testing::TempDir dir;
    // Block sizes that are not multiples of 3 carry state across the 64 KiB chunks.
    for (const std::size_t size : {std::size_t(65536), std::size_t(65537), std::size_t(200001)}) {
        const std::string bytes = testing::pseudoRandomBytes(size, static_cast<unsigned>(size));
        testing::writeFile(dir / "in", bytes);
        ASSERT_EQ(std::system(("basenc --base64url -w0 " + (dir / "in") + " > " + (dir / "out")).c_str()), 0);
        EXPECT_EQ(encodeBase64(bytes.data(), bytes.size()), testing::readFile(dir / "out")) << size;
    }
}

}  // namespace
}  // namespace velkora
