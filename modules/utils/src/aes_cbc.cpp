#include "velkora/utils/aes_cbc.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include "velkora/core/check.h"

namespace velkora {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kBlockSize = 16;

// Sizes only: the key and iv themselves must never reach a log.
void checkKeyAndIv(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) {
    VK_CHECK_EQ(key.size(), kKeySize) << "AES-256 needs a 32-byte key";
    VK_CHECK_EQ(iv.size(), kIvSize) << "AES-CBC needs a 16-byte initialisation vector";
}

}  // namespace

void decryptAes256Cbc(const void* data, std::size_t length, std::string& output,
                      const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) {
    checkKeyAndIv(key, iv);
    VK_CHECK(data != nullptr || length == 0);
    // Refuse up front so an empty input fails the same way on every library version.
    if (length == 0 || length % kBlockSize != 0)
        throw CryptoPP::InvalidCiphertext("ciphertext length is not a positive multiple of 16");

    CryptoPP::Rijndael::Decryption cipher(key.data(), key.size());
    CryptoPP::CBC_Mode_ExternalCipher::Decryption cbc(cipher, iv.data());
    // Into a scratch string: a bad last block must not leave earlier blocks behind.
    std::string plain;
    plain.reserve(length);
    CryptoPP::StreamTransformationFilter filter(cbc, new CryptoPP::StringSink(plain));
    filter.Put(static_cast<const CryptoPP::byte*>(data), length);
    filter.MessageEnd();
    output.append(plain);
}

void encryptAes256Cbc(const void* data, std::size_t length, std::vector<std::uint8_t>& output,
                      const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv) {
    checkKeyAndIv(key, iv);
    VK_CHECK(data != nullptr || length == 0);

    CryptoPP::Rijndael::Encryption cipher(key.data(), key.size());
    CryptoPP::CBC_Mode_ExternalCipher::Encryption cbc(cipher, iv.data());
    std::vector<std::uint8_t> cipherText;
    cipherText.reserve(length / kBlockSize * kBlockSize + kBlockSize);
    CryptoPP::StreamTransformationFilter filter(
        cbc, new CryptoPP::StringSinkTemplate<std::vector<std::uint8_t>>(cipherText));
    filter.Put(static_cast<const CryptoPP::byte*>(data), length);
    filter.MessageEnd();
    output.swap(cipherText);
}

}  // namespace velkora
