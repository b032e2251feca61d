#pragma once
// Keys, stored names and cipher calls of the encrypted resource store.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "velkora/resources/crypto_settings.h"

namespace velkora {

// "_0_<part0>_1_<part1>..." of the name split at '/' and '\' (empty parts dropped),
// so a name reaches the same stored file whichever separators it was built with.
std::string canonicalResourceName(const std::string& name);

class ResourceEncryptor {
public:
    ResourceEncryptor();
    explicit ResourceEncryptor(const CryptoSettings& settings);
    virtual ~ResourceEncryptor() = default;

    // "res_" + URL-safe base64 of the 8-byte name hash + ".bytes" (22 characters).
    virtual std::string storedName(const std::string& name) const;
    // The 32-byte key of a name; the last name's key is cached. Safe from any thread.
    virtual std::vector<std::uint8_t> keyFor(const std::string& name) const;

    // Throws CryptoPP::InvalidCiphertext for a bad length or padding.
    std::string decrypt(const std::string& name, const std::string& bytes) const;
    std::string encrypt(const std::string& name, const std::string& bytes) const;

private:
    CryptoSettings settings_;
    std::vector<std::uint8_t> iv_;
    mutable std::mutex mutex_;
    mutable std::string cachedName_;
    mutable std::vector<std::uint8_t> cachedKey_;  // empty: nothing cached yet
};

}  // namespace velkora
