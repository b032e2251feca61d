#pragma once
// The first half of the reconstruction: the points fitted into the unit cube,
// merged into samples, the normal field splatted and the tree finalised.

#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/reconstruction_config.h"
#include "velkora/poisson/samples.h"

namespace velkora::poisson {

// p -> scale x (p + shift) maps the bounding box of the finite points into the
// unit cube, its centre to (0.5, 0.5, 0.5) and its largest side to 1 / scaleFactor.
struct UnitCubeFit {
    float scale = 1.f;
    cv::Point3f shift{0, 0, 0};
};
UnitCubeFit boundingCubeTransform(const std::vector<cv::Point3f>& cloud, float scaleFactor);

struct SampledTree {
    std::unique_ptr<FEMTree> tree;
    std::vector<PointSample> samples;
    NormalField normalField;  // negated, indexed by sorted node index
    float pointWeightSum = 0.f;
    UnitCubeFit fit;
};

// Throws PoissonError when nothing can be reconstructed.
SampledTree buildSampledTree(const std::vector<cv::Point3f>& cloud, const std::vector<cv::Point3f>& normals,
                             const ReconstructionConfig& config);

}  // namespace velkora::poisson
