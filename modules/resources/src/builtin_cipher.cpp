/*
 * Copies the built-in key and initialisation vector out of the settings once and encrypts buffers
 * with them.
 */
#include "velkora/resources/builtin_cipher.h"

#include "velkora/resources/crypto_settings.h"
#include "velkora/utils/aes_cbc.h"

namespace velkora {

const CipherKey& builtinCipherKey() {
    // Initialisation of a function-local static is thread-safe, so concurrent first calls still
    // build one pair.
    static const CipherKey pair = [] {
        const CryptoSettings& s = defaultCryptoSettings();
        return CipherKey{{s.builtinKey.begin(), s.builtinKey.end()}, {s.builtinIv.begin(), s.builtinIv.end()}};
    }();
    return pair;
}

void encryptWithBuiltinKey(const void* data, std::size_t length, std::vector<std::uint8_t>& output) {
    const CipherKey& pair = builtinCipherKey();
    encryptAes256Cbc(data, length, output, pair.key, pair.iv);
}

}  // namespace velkora
