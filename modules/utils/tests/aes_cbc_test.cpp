/*
 * Tests AES-256-CBC encryption and decryption against published vectors, by round trips and with
 * the openssl command as an independent decoder. The tests share one key and IV, built from hex
 * constants that also go onto the openssl command line. They also fix how outputs are treated:
 * encryption replaces its output, while decryption appends and leaves the string untouched when it
 * throws.
 */
#include "velkora/utils/aes_cbc.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/core/testing/outside_judge.h"

namespace velkora {
namespace {

// Takes two digits per byte; an odd last digit is dropped by the loop condition.
std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Test vectors of NIST SP 800-38A, CBC-AES256.
const std::string kKeyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string kIvHex = "000102030405060708090a0b0c0d0e0f";
// Must stay below the hex strings: globals in one file are initialised in order of definition, and
// fromHex reads them.
const std::vector<std::uint8_t> kKey = fromHex(kKeyHex);
const std::vector<std::uint8_t> kIv = fromHex(kIvHex);

// Repeatable bytes that take all 256 values, NUL included, before repeating, since 131 is odd.
std::string patternBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return s;
}

TEST(Utils_AesCbc, KnownAnswerFirstBlocks) {
    const auto plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    std::vector<std::uint8_t> cipher;
    encryptAes256Cbc(plain.data(), plain.size(), cipher, kKey, kIv);
    ASSERT_EQ(cipher.size(), 48u);  // two blocks and a full block of padding
    // 64 hex digits are the first 32 bytes. The second block depends on the first through the
    // chaining, so it checks more than the bare cipher; the padding block is not compared.
    EXPECT_EQ(toHex(cipher).substr(0, 64),
              "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
}

TEST(Utils_AesCbc, RoundTripAndPaddedLength) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 70000u}) {
        SCOPED_TRACE(n);
        const std::string plain = patternBytes(n);
        std::vector<std::uint8_t> cipher{1, 2, 3};  // replaced, not appended to
        encryptAes256Cbc(plain.data(), plain.size(), cipher, kKey, kIv);
        // Padding adds 1 to 16 bytes: 15 bytes become 16, while 16 become 32.
        EXPECT_EQ(cipher.size(), n / 16 * 16 + 16);
        std::string back = "prefix";  // appended to
        decryptAes256Cbc(cipher.data(), cipher.size(), back, kKey, kIv);
        EXPECT_EQ(back, "prefix" + plain);
    }
}

TEST(Utils_AesCbc, DamagedCiphertextThrowsAndKeepsOutput) {
    const std::string plain = patternBytes(40);
    std::vector<std::uint8_t> cipher;
    encryptAes256Cbc(plain.data(), plain.size(), cipher, kKey, kIv);
    std::vector<std::uint8_t> wrongKey = kKey;
    // One flipped bit is enough to scramble the decrypted padding. Plaintext, key and IV are
    // fixed, so the outcome is the same in each run.
    wrongKey[31] ^= 1;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> key;
    };
    // The 40 plain bytes encrypt to 48, so dropping one leaves 47, which is no whole number of
    // blocks.
    const std::vector<Case> cases = {
        {"empty", {}, kKey},
        {"not a multiple of 16", std::vector<std::uint8_t>(cipher.begin(), cipher.end() - 1), kKey},
        {"wrong key", cipher, wrongKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "kept";
        EXPECT_THROW(decryptAes256Cbc(c.bytes.data(), c.bytes.size(), out, c.key, kIv),
                     CryptoPP::InvalidCiphertext);
        EXPECT_EQ(out, "kept");
    }
}

TEST(Utils_AesCbc, WrongKeyOrIvSizeFailsCheck) {
    std::vector<std::uint8_t> out;
    std::string plain;
    const std::vector<std::uint8_t> shortKey(16, 0), longIv(32, 0);
    EXPECT_THROW(encryptAes256Cbc("x", 1, out, shortKey, kIv), CheckFailure);
    EXPECT_THROW(encryptAes256Cbc("x", 1, out, kKey, longIv), CheckFailure);
    // The input is exactly one block long, so its length is valid and the key size is what fails.
    EXPECT_THROW(decryptAes256Cbc("0123456789abcdef", 16, plain, shortKey, kIv), CheckFailure);
}

// The system's openssl decodes what we encrypt.
TEST(Utils_AesCbc, OpensslDecryptsOurCiphertext) {
    if (!testing::haveCommand("openssl")) GTEST_SKIP() << "openssl missing";
    const std::string plain = patternBytes(1000);
    std::vector<std::uint8_t> cipher;
    encryptAes256Cbc(plain.data(), plain.size(), cipher, kKey, kIv);

    // mkdtemp overwrites the X characters with the name it chose, so this must be a writable
    // array.
    char dir[] = "/tmp/vk_aes_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/c.bin", out = std::string(dir) + "/p.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
    const std::string cmd = "openssl enc -d -aes-256-cbc -K " + kKeyHex + " -iv " + kIvHex + " -in " +
                            in + " -out " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::stringstream got;
    got << std::ifstream(out, std::ios::binary).rdbuf();
    EXPECT_EQ(got.str(), plain);
    // rmdir removes only an empty folder, so both files go first.
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace velkora
