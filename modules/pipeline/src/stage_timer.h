#pragma once
// The clock of the stages' timing lines ("... time: " and the seconds).

#include <chrono>

namespace velkora {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velkora
