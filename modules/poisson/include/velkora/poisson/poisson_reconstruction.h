#pragma once
// Screened Poisson surface reconstruction: a closed triangle mesh from an
// oriented point cloud, in the cloud's own coordinates.

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/reconstruction_config.h"

namespace velkora::poisson {

// normals need not be unit length. Throws CheckFailure when the counts differ
// and PoissonError for a cloud that cannot be reconstructed (no usable point,
// no extent); the outputs are then untouched. Returns 1. The last argument is
// ignored.
int poissonReconstruction(const std::vector<cv::Point3f>& cloud, const std::vector<cv::Point3f>& normals,
                          std::vector<cv::Point3f>& outVertices, std::vector<std::vector<uint64_t>>& outPolygons,
                          int unused = 2);

// The driver with an explicit configuration.
int runPoissonReconstruction(const std::vector<cv::Point3f>& cloud, const std::vector<cv::Point3f>& normals,
                             std::vector<cv::Point3f>& outVertices, std::vector<std::vector<uint64_t>>& outPolygons,
                             const ReconstructionConfig& config);

}  // namespace velkora::poisson
