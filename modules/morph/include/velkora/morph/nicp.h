#pragma once
// Non-rigid ICP: a template mesh deformed onto a target mesh, with preset point matches,
// stiffness and matching distance shrinking geometrically from pass to pass.

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/morph/closest_point_finder.h"
#include "velkora/morph/deformation_transfer.h"

namespace velkora {

using PresetMatch = std::pair<cv::Point3f, cv::Point3f>;  // (from, to)

// Weights above 0 take part in matching and scale the data term; vertices of weight 0 or
// less are never matched and their edges are 30 times stiffer. iterations + 1 passes.
void computeNicp(const std::vector<cv::Point3f>& templateVertices,
                 const std::vector<float>& templateVerticesPresetMatchesWeights, const Faces& templateFaces,
                 const std::vector<PresetMatch>& presetMatches, const std::vector<cv::Point3f>& targetVertices,
                 const Faces& targetFaces, std::vector<cv::Point3f>& result, size_t iterations, float maxDist,
                 bool verbose);

namespace detail {
// analyseOnce false re-analyses the fill pattern and builds the system anew every pass
// (for measuring what reuse saves, and as the reference the reuse must match).
void computeNicp(const std::vector<cv::Point3f>& templateVertices, const std::vector<float>& weights,
                 const Faces& templateFaces, const std::vector<PresetMatch>& presetMatches,
                 const std::vector<cv::Point3f>& targetVertices, const Faces& targetFaces,
                 std::vector<cv::Point3f>& result, size_t iterations, float maxDist, bool verbose, bool analyseOnce);
}  // namespace detail

// One matching pass: every participating template vertex takes the closest target point
// whose face looks the same way as the vertex normal, weighted by distance and agreement.
class NicpMatchingBody : public cv::ParallelLoopBody {
public:
    NicpMatchingBody(std::vector<cv::Point3f>& matchPoints, std::vector<float>& matchWeights,
                     const std::vector<float>& templateWeights, const std::vector<cv::Point3f>& vertices,
                     const ClosestPointFinder& finder, const std::vector<cv::Point3f>& templateNormals,
                     const std::vector<cv::Point3f>& targetFaceNormals, float maxDist, float weightScale = 10000.f);
    void operator()(const cv::Range& range) const override;

private:
    std::vector<cv::Point3f>& matchPoints_;
    std::vector<float>& matchWeights_;
    const std::vector<float>& templateWeights_;
    const std::vector<cv::Point3f>& vertices_;
    const ClosestPointFinder& finder_;
    const std::vector<cv::Point3f>& templateNormals_;
    const std::vector<cv::Point3f>& targetFaceNormals_;
    float maxDist_;
    float weightScale_;
};

}  // namespace velkora
