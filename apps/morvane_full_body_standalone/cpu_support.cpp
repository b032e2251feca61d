/*
 * Tests the AVX bit in a feature word supplied by the caller.
 */
#include "cpu_support.h"

#include "velkora/fastops/cpu_features.h"

namespace velkora {

bool isCpuSupported(std::uint32_t featureWord) { return (featureWord & kCpuFeatureAvx) != 0; }

}  // namespace velkora
