#pragma once

#include <opencv2/core.hpp>

#include "velkora/resources/resource.h"

namespace velkora {

// Decodes the resource's bytes as stored (channels, depth, alpha kept). Empties an
// in-memory resource; bytes that are no image give an empty matrix.
cv::Mat decodeImageResource(Resource& resource);

}  // namespace velkora
