/*
 * Attaches blend shapes to an FBX mesh, then keys their weights and the mesh node's pose over
 * time. The animation step finds channels by the names given when the shapes were added, so the
 * shapes must come first and both calls need the same singleBlendShapeDeformer value. Both steps
 * only change objects in the scene; saving it is left to the caller.
 */
#include <cmath>

#include <glog/logging.h>

#include "fbx_keys.h"
#include "velkora/core/check.h"
#include "velkora/fbx/fbx_mesh_export.h"

namespace velkora {
namespace {

// The channel that a coefficient column drives, or nullptr.
fbx::BlendShapeChannel* findChannel(const fbx::MeshGeometry& mesh, const std::string& name, bool single) {
    // With a single deformer the name belongs to the channel, and only the mesh's first deformer
    // is searched.
    if (single) {
        if (mesh.blendShapes.empty()) return nullptr;
        for (fbx::BlendShapeChannel* channel : mesh.blendShapes.front()->channels)
            if (channel->name == name) return channel;
        return nullptr;
    }
    // With one deformer per target the deformer itself carries the target name and must hold
    // exactly one channel.
    for (const fbx::BlendShape* blendShape : mesh.blendShapes) {
        if (blendShape->name != name) continue;
        VK_CHECK_EQ(blendShape->channels.size(), 1u) << "channels of " << name;
        return blendShape->channels.front();
    }
    return nullptr;
}

}  // namespace

void addFbxBlendshapes(fbx::Scene& scene, const FbxBlendshapeTargets& blendshapes, bool singleBlendShapeDeformer,
                       fbx::MeshGeometry* mesh, const std::string& deformerName) {
    VK_CHECK(!blendshapes.empty());
    VK_CHECK(mesh != nullptr);
    // The first target in key order sets the vertex count that every other target must match.
    const std::size_t numVertices = blendshapes.begin()->second.size();
    fbx::BlendShape* blendShape = nullptr;
    // Three targets give one deformer with three channels here, or three deformers with one
    // channel each when the loop creates them.
    if (singleBlendShapeDeformer) {
        blendShape = scene.createBlendShape(deformerName);
        mesh->blendShapes.push_back(blendShape);
    }
    for (const auto& [name, targetVertices] : blendshapes) {
        VK_CHECK_EQ(numVertices, targetVertices.size()) << "target " << name;
        fbx::BlendShapeChannel* channel = scene.createBlendShapeChannel(name);
        // Repoints blendShape at this target's own deformer, so the push below adds the channel to
        // the right one.
        if (!singleBlendShapeDeformer) {
            blendShape = scene.createBlendShape(name);
            mesh->blendShapes.push_back(blendShape);
        }
        blendShape->channels.push_back(channel);
        fbx::Shape* shape = scene.createShape(name);
        shape->controlPoints.reserve(numVertices);
        for (const cv::Point3f& p : targetVertices) shape->controlPoints.emplace_back(p.x, p.y, p.z);
        channel->shape = shape;
        // Full deformation is at 100, the scale to which the animation keys are brought.
        channel->fullWeight = 100.0;
    }
}

void addFbxBlendshapeAnimation(fbx::Scene& scene, fbx::MeshGeometry* mesh, const MeshAnimation& animation,
                               bool singleBlendShapeDeformer) {
    VK_CHECK(!animation.poses.empty() || !animation.blendshapesCoeffs.empty());
    VK_CHECK(mesh != nullptr);
    // Either track may be absent, but when both are given they must have the same number of
    // frames, since one list of times serves both.
    const std::size_t frames = animation.poses.empty() ? animation.blendshapesCoeffs.size() : animation.poses.size();
    if (!animation.poses.empty() && !animation.blendshapesCoeffs.empty())
        VK_CHECK_EQ(animation.poses.size(), animation.blendshapesCoeffs.size()) << "frames of poses and coefficients";
    // fps is a divisor, so it must be finite and positive, but it is checked only when no frame
    // times replace it.
    if (!animation.frameTimes.empty()) {
        VK_CHECK_EQ(animation.frameTimes.size(), frames) << "frame times";
    } else {
        VK_CHECK(std::isfinite(animation.fps) && animation.fps > 0) << "fps " << animation.fps;
    }
    // Also a divisor, and ignored for an animation of poses alone.
    if (!animation.blendshapesCoeffs.empty())
        VK_CHECK(std::isfinite(animation.coeffsScale) && animation.coeffsScale > 0)
            << "coeffsScale " << animation.coeffsScale;
    // Each row needs one value per name, because the key loop below indexes every row by the
    // name's column.
    for (std::size_t k = 0; k < animation.blendshapesCoeffs.size(); ++k)
        VK_CHECK_EQ(animation.blendshapesCoeffs[k].size(), animation.blendshapeNames.size()) << "coefficients of frame " << k;

    scene.timeMode = 6;
    fbx::AnimStack* stack = scene.createAnimStack("Animation");
    fbx::AnimLayer* layer = scene.createAnimLayer("Base");
    stack->layers.push_back(layer);

    // Without explicit times, frame 50 at 25 fps falls at 2.0 seconds; the first frame is at 0.
    std::vector<double> seconds(frames);
    for (std::size_t k = 0; k < frames; ++k)
        seconds[k] = animation.frameTimes.empty() ? double(k) / animation.fps : animation.frameTimes[k];

    if (!animation.poses.empty()) {
        // Pose keys go on the node and not the mesh, so the mesh must already be attached to one.
        fbx::Node* pMeshNode = mesh->node;
        VK_CHECK(pMeshNode);
        std::vector<cv::Vec3d> translations, rotations;
        for (const PoseRT& pose : animation.poses) {
            // Reading with at<double> requires tvec to hold doubles.
            translations.emplace_back(pose.tvec.at<double>(0), pose.tvec.at<double>(1), pose.tvec.at<double>(2));
            const cv::Mat euler = pose.getEulerAngles(false);
            rotations.emplace_back(euler.at<double>(0), euler.at<double>(1), euler.at<double>(2));
        }
        fbx::addVectorKeys(scene, layer, pMeshNode, "Lcl Translation", seconds, translations);
        fbx::addVectorKeys(scene, layer, pMeshNode, "Lcl Rotation", seconds, rotations);
    }
    if (animation.blendshapesCoeffs.empty()) return;
    for (std::size_t j = 0; j < animation.blendshapeNames.size(); ++j) {
        const std::string& name = animation.blendshapeNames[j];
        fbx::BlendShapeChannel* channel = findChannel(*mesh, name, singleBlendShapeDeformer);
        // A name without a channel loses only its own curve; the other columns keep their index j
        // and are still keyed.
        if (!channel) {
            LOG(WARNING) << "There is no blendshape in mesh: " << name;
            continue;
        }
        // The default of 0 leaves the shape undeformed.
        fbx::AnimCurveNode* curveNode = scene.curveNode(layer, channel, "DeformPercent", {0.0});
        fbx::AnimCurve* curve = scene.curve(curveNode, 0);
        curve->name = "curve_" + name;
        // Rescales so that coeffsScale becomes 100 percent: a coefficient of 0.5 gives 50 at scale
        // 1 and 25 at scale 2. Values are not clamped, so 1.2 at scale 1 gives 120.
        for (std::size_t k = 0; k < frames; ++k)
            curve->addKey(seconds[k], float(animation.blendshapesCoeffs[k][j] * 100.0 / animation.coeffsScale));
    }
}

}  // namespace velkora
