#pragma once
// Key material of the encrypted resource store and of the built-in file key.
// A writer and a reader must use the same values: a store written under other
// settings cannot be read. None of these values may ever reach a log.

#include <array>
#include <cstdint>

namespace velkora {

struct CryptoSettings {
    // Base of every per-resource key; its last byte is replaced per name.
    std::array<std::uint8_t, 32> resourceKeyMaterial;
    // Initialisation vector of every cipher call of the store (names and contents).
    std::array<std::uint8_t, 16> resourceIv;
    // Start value and factor of the 64-bit hash behind stored file names.
    std::uint64_t nameHashSeed;
    std::uint64_t nameHashMultiplier;
    // The built-in key pair that files outside the store are encrypted with.
    std::array<std::uint8_t, 32> builtinKey;
    std::array<std::uint8_t, 16> builtinIv;
};

// The settings the shipped store and the program's encrypted files use.
const CryptoSettings& defaultCryptoSettings();

}  // namespace velkora
