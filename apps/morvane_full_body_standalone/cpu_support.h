#pragma once
// Whether this processor can run the program: the fast kernels need AVX with the
// operating system saving its registers.

#include <cstdint>

namespace velkora {

// featureWord as cpuFeatureWord gives it.
bool isCpuSupported(std::uint32_t featureWord);

}  // namespace velkora
