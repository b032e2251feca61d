#pragma once
// AES-256 in CBC mode with PKCS#7 padding, each input taken as one whole message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkora {

// Deciphers `length` bytes at `data` under a 32-byte key and a 16-byte iv and appends
// the plaintext to `output`. A length that is not a positive multiple of 16 or a bad
// padding throws CryptoPP::InvalidCiphertext (a std::exception); `output` is then
// left as it was. Wrong key or iv sizes fail a check.
void decryptAes256Cbc(const void* data, std::size_t length, std::string& output,
                      const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv);

// Enciphers `length` bytes at `data`; `output` is replaced by the ciphertext, whose
// length is `length` rounded up to the next multiple of 16 (a full padding block is
// added when `length` already is one).
void encryptAes256Cbc(const void* data, std::size_t length, std::vector<std::uint8_t>& output,
                      const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& iv);

}  // namespace velkora
