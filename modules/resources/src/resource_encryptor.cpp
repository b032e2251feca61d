#include "velkora/resources/resource_encryptor.h"

#include "velkora/resources/encode_base64.h"
#include "velkora/utils/aes_cbc.h"
#include "velkora/utils/string_utils.h"

namespace velkora {

std::string canonicalResourceName(const std::string& name) {
    std::string canonical;
    const std::vector<std::string> parts = split(name, "/\\");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        canonical += '_';
        canonical += std::to_string(i);
        canonical += '_';
        canonical += parts[i];
    }
    return canonical;
}

ResourceEncryptor::ResourceEncryptor() : ResourceEncryptor(defaultCryptoSettings()) {}

ResourceEncryptor::ResourceEncryptor(const CryptoSettings& settings)
    : settings_(settings), iv_(settings.resourceIv.begin(), settings.resourceIv.end()) {}

std::vector<std::uint8_t> ResourceEncryptor::keyFor(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cachedKey_.empty() || cachedName_ != name) {
        std::uint8_t sum = 0;
        for (const char c : canonicalResourceName(name)) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
        cachedKey_.assign(settings_.resourceKeyMaterial.begin(), settings_.resourceKeyMaterial.end());
        cachedKey_.back() = sum;
        cachedName_ = name;
    }
    return cachedKey_;
}

std::string ResourceEncryptor::storedName(const std::string& name) const {
    const std::string canonical = canonicalResourceName(name);
    std::vector<std::uint8_t> cipherText;
    encryptAes256Cbc(canonical.data(), canonical.size(), cipherText, keyFor(name), iv_);

    std::uint64_t hash = settings_.nameHashSeed;
    for (const std::uint8_t b : cipherText) hash = hash * settings_.nameHashMultiplier + b;
    std::uint8_t hashBytes[8];
    for (int i = 0; i < 8; ++i) hashBytes[i] = static_cast<std::uint8_t>(hash >> (8 * i));
    return "res_" + encodeBase64(hashBytes, sizeof hashBytes) + ".bytes";
}

std::string ResourceEncryptor::decrypt(const std::string& name, const std::string& bytes) const {
    std::string plain;
    decryptAes256Cbc(bytes.data(), bytes.size(), plain, keyFor(name), iv_);
    return plain;
}

std::string ResourceEncryptor::encrypt(const std::string& name, const std::string& bytes) const {
    std::vector<std::uint8_t> cipherText;
    encryptAes256Cbc(bytes.data(), bytes.size(), cipherText, keyFor(name), iv_);
    return std::string(cipherText.begin(), cipherText.end());
}

}  // namespace velkora
