#pragma once
// The program's built-in AES-256-CBC key pair, for files it encrypts outside the store.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkora {

struct CipherKey {
    std::vector<std::uint8_t> key;  // 32 bytes
    std::vector<std::uint8_t> iv;   // 16 bytes
};

// The process-wide pair, built once from defaultCryptoSettings() on first use.
const CipherKey& builtinCipherKey();

// encryptAes256Cbc under builtinCipherKey(): `output` is replaced by the ciphertext.
void encryptWithBuiltinKey(const void* data, std::size_t length, std::vector<std::uint8_t>& output);

}  // namespace velkora
