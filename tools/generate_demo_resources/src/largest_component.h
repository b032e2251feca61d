#pragma once
// The largest edge-connected piece of a face list.

#include <vector>

#include "velkora/io/model_data.h"

namespace velkora::demo {

// Indices of its faces, ascending; the first found of equally large pieces. Fails a
// check for an empty list.
std::vector<size_t> largestComponent(const std::vector<Face>& faces);

}  // namespace velkora::demo
