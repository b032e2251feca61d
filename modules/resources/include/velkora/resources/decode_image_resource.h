#pragma once

#include <opencv2/core.hpp>

#include "velkora/resources/resource.h"

namespace velkora {

// Decodes the resource's bytes as stored (channels, depth, alpha kept). Empties an
// in-memory resource. Never empty: bytes that are no image, or none, fail a check
// naming the resource.
cv::Mat decodeImageResource(Resource& resource);

}  // namespace velkora
