/*
 * Estimates and applies a similarity transform between paired point sets. The scale comes from the
 * ratio of their spreads, and the pose is then fitted to the already scaled points, so whoever
 * applies the result must scale first and pose second, as scaleAndTransformVertices does.
 */
#include "velkora/morph/similarity_alignment.h"

#include <cmath>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

using namespace morph_internal;

// Root mean square distance from the centroid, which rotation and translation leave unchanged.
// Points at x = 0 and x = 2 give 1.
double computePointsSpread(const std::vector<cv::Point3f>& points) {
    cv::Scalar mean, sd;
    cv::meanStdDev(cv::Mat(points).reshape(3), mean, sd);
    const double sx = static_cast<float>(sd[0]), sy = static_cast<float>(sd[1]), sz = static_cast<float>(sd[2]);
    return std::sqrt(sx * sx + sy * sy + sz * sz);
}

void estimateScaleAndPose(const std::vector<cv::Point3f>& currentPoints,
                          const std::vector<cv::Point3f>& targetPoints, double& scale, PoseRT& pose) {
    VK_CHECK(currentPoints.size() == targetPoints.size());
    std::vector<cv::Point3f> current, target;
    current.reserve(currentPoints.size());
    target.reserve(targetPoints.size());
    for (size_t i = 0; i < currentPoints.size(); ++i) {
        // A pair is dropped as a whole, so that equal indices still correspond.
        if (hasNaN(currentPoints[i]) || hasNaN(targetPoints[i])) continue;
        current.push_back(currentPoints[i]);
        target.push_back(targetPoints[i]);
    }
    // With no usable pair the spread is NaN and the pose fit refuses the empty sets.
    scale = current.empty() ? std::nan("") : computePointsSpread(target) / computePointsSpread(current);
    const float s = static_cast<float>(scale);
    for (auto& p : current) p *= s;
    estimatePose(current, target, pose);
}

void scaleAndTransformVertices(const std::vector<cv::Point3f>& vertices, std::vector<cv::Point3f>& output,
                               float scale, const PoseRT& pose) {
    std::vector<cv::Point3f> scaled(vertices);
    for (auto& p : scaled) p *= scale;
    project3dPoints(scaled, pose, output);
}

void scaleAndTransformVertices(std::vector<cv::Point3f>& vertices, float scale, const PoseRT& pose) {
    // A separate output keeps the input intact until the projection has finished.
    std::vector<cv::Point3f> out;
    scaleAndTransformVertices(vertices, out, scale, pose);
    vertices.swap(out);
}

}  // namespace velkora
