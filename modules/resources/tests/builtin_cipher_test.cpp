#include "velkora/resources/builtin_cipher.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "velkora/resources/crypto_settings.h"

namespace velkora {
namespace {

TEST(Resources_BuiltinCipher, pairIsBuiltOnceFromTheSettings) {
    const CipherKey& pair = builtinCipherKey();
    EXPECT_EQ(&pair, &builtinCipherKey());
    const CryptoSettings& s = defaultCryptoSettings();
    EXPECT_EQ(pair.key, std::vector<std::uint8_t>(s.builtinKey.begin(), s.builtinKey.end()));
    EXPECT_EQ(pair.iv, std::vector<std::uint8_t>(s.builtinIv.begin(), s.builtinIv.end()));
}

TEST(Resources_BuiltinCipher, outputIsPaddedToWholeBlocksAndOpensWithOpenssl) {
    const bool judge = testing::haveCommand("openssl");
    testing::TempDir dir;
    const CipherKey& pair = builtinCipherKey();
    for (const std::size_t n : {0, 1, 15, 16, 17, 4096}) {
        const std::string plain = testing::pseudoRandomBytes(n, static_cast<unsigned>(n));
        std::vector<std::uint8_t> cipher = {1, 2, 3};  // replaced, not appended to
        encryptWithBuiltinKey(plain.data(), plain.size(), cipher);
        EXPECT_EQ(cipher.size(), n / 16 * 16 + 16) << n;
        if (!judge) continue;
        testing::writeFile(dir / "c", std::string(cipher.begin(), cipher.end()));
        const std::string command = "openssl enc -d -aes-256-cbc -K " + testing::hex(pair.key) + " -iv " +
                                    testing::hex(pair.iv) + " -in " + (dir / "c") + " -out " + (dir / "p");
        ASSERT_EQ(std::system(command.c_str()), 0) << n;
        EXPECT_EQ(testing::readFile(dir / "p"), plain) << n;
    }
    if (!judge) GTEST_SKIP() << "openssl is not installed; lengths checked only";
}

}  // namespace
}  // namespace velkora
