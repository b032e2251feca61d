/*
 * Turns animation tracks into keyed curves on scene nodes. Each animation becomes one stack with
 * one layer of the same name, and track k drives entry k of the caller's node list. addTrack finds
 * which of translation, rotation and scale leave their rest value, checks their lengths against
 * the track's time base and keys only those. Pose rotations and quaternions both end up as Euler
 * angles on the same property.
 */
#include "velkora/fbx/fbx_node_animation.h"

#include <cmath>

#include <glog/logging.h>

#include "fbx_keys.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

// Smaller differences count as rest, so a track with mere rounding noise gets no curves.
constexpr double kTolerance = 1e-7;

cv::Vec3d eulerDegrees(const PoseRT& pose) {
    const cv::Mat e = pose.getEulerAngles(false);
    return {e.at<double>(0), e.at<double>(1), e.at<double>(2)};
}

// The matrix must hold doubles, as at<double> reads the stored bytes without converting them.
cv::Vec3d vec(const cv::Mat& m) { return {m.at<double>(0), m.at<double>(1), m.at<double>(2)}; }

void addTrack(fbx::Scene& scene, fbx::AnimLayer* layer, fbx::Node* node, const Animation& animation,
              const NodeAnimation& nodeAnimation) {
    // One pose away from rest is enough to key that property for the whole track, resting poses
    // included.
    bool rotationExists = false, translationExists = false, scaleExists = false, quaternionExists = false;
    for (const PoseRT& pose : nodeAnimation.poses) {
        rotationExists |= cv::norm(pose.rvec) > kTolerance;
        translationExists |= cv::norm(pose.tvec) > kTolerance;
    }
    for (const cv::Point3f& s : nodeAnimation.scales) scaleExists |= cv::norm(s - cv::Point3f(1, 1, 1)) > kTolerance;
    // Quaternions lie flat, four floats per key with the real part last. i % 4 picks the rest
    // value: entry 4 is compared with 0, entry 7 with 1.
    static const float identity[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < nodeAnimation.quaternions.size(); ++i)
        quaternionExists |= std::abs(nodeAnimation.quaternions[i] - identity[i % 4]) > kTolerance;
    // Both would key the same rotation curves, where a key at an equal time replaces the earlier
    // one, so a track may carry only one of them.
    VK_CHECK(!(quaternionExists && rotationExists));
    // A resting track leaves before its time base is looked at, so its timeframeId may be out of
    // range.
    if (!rotationExists && !translationExists && !scaleExists && !quaternionExists) return;

    VK_CHECK(nodeAnimation.timeframeId >= 0 && std::size_t(nodeAnimation.timeframeId) < animation.timeframes.size())
        << "time base " << nodeAnimation.timeframeId << " of " << animation.timeframes.size();
    const std::vector<float>& times = animation.timeframes[std::size_t(nodeAnimation.timeframeId)];
    const std::vector<double> seconds(times.begin(), times.end());

    if (translationExists || rotationExists)
        VK_CHECK_EQ(animation.timeframes[nodeAnimation.timeframeId].size(), nodeAnimation.poses.size());
    // Ten times need 40 quaternion values.
    if (quaternionExists)
        VK_CHECK_EQ(animation.timeframes[nodeAnimation.timeframeId].size() * 4, nodeAnimation.quaternions.size());
    if (scaleExists) VK_CHECK_EQ(animation.timeframes[nodeAnimation.timeframeId].size(), nodeAnimation.scales.size());
    // Placed after the checks, so a track without a scene node is still validated and only its
    // keys are skipped.
    if (!node) return;

    if (translationExists) {
        std::vector<cv::Vec3d> values;
        for (const PoseRT& pose : nodeAnimation.poses) values.push_back(vec(pose.tvec));
        fbx::addVectorKeys(scene, layer, node, "Lcl Translation", seconds, values);
    }
    if (rotationExists) {
        std::vector<cv::Vec3d> values;
        for (const PoseRT& pose : nodeAnimation.poses) values.push_back(eulerDegrees(pose));
        fbx::addVectorKeys(scene, layer, node, "Lcl Rotation", seconds, values);
    }
    if (quaternionExists) {
        std::vector<cv::Vec3d> values;
        const std::vector<float>& q = nodeAnimation.quaternions;
        for (std::size_t f = 0; f < times.size(); ++f) {
            PoseRT pose;
            pose.setQuaternion(q[4 * f], q[4 * f + 1], q[4 * f + 2], q[4 * f + 3]);
            values.push_back(eulerDegrees(pose));
        }
        fbx::addVectorKeys(scene, layer, node, "Lcl Rotation", seconds, values);
    }
    if (scaleExists) {
        std::vector<cv::Vec3d> values;
        for (const cv::Point3f& s : nodeAnimation.scales) values.emplace_back(s.x, s.y, s.z);
        fbx::addVectorKeys(scene, layer, node, "Lcl Scaling", seconds, values);
    }
}

}  // namespace

void addFbxNodeAnimations(fbx::Scene& scene, const std::vector<fbx::Node*>& fbxNodes,
                          const std::vector<Animation>& animations) {
    for (const Animation& animation : animations) {
        fbx::AnimStack* stack = scene.createAnimStack(animation.name);
        fbx::AnimLayer* layer = scene.createAnimLayer(animation.name);
        stack->layers.push_back(layer);
        for (std::size_t k = 0; k < animation.nodesAnimation.size(); ++k) {
            const NodeAnimation& track = animation.nodesAnimation[k];
            fbx::Node* node = k < fbxNodes.size() ? fbxNodes[k] : nullptr;
            addTrack(scene, layer, node, animation, track);
            if (!track.blendshapesCoeffs.empty())
                LOG(WARNING) << "Exporting blendsahapes animations into FBX isn't implemented yet";
        }
    }
}

}  // namespace velkora
