#pragma once
// The kernels the engine's layer operations call.

#include "reference_kernels.h"

namespace velkora::kernels {
using namespace velkora::reference;
}  // namespace velkora::kernels
