#pragma once
// A small seeded generator (splitmix64) for the generator's samples: the same numbers on
// every platform and library, unlike the standard distributions.

#include <cstdint>

namespace velkora::demo {

class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}
    // Uniform in [lo, hi).
    double uniform(double lo, double hi) {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return lo + (hi - lo) * double(z >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    uint64_t state_;
};

}  // namespace velkora::demo
