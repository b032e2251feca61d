/*
 * Builds in memory a scene for the export tests to write out and read back. poseAt makes the local
 * poses; avatarFixture fills the nodes first, then one model, then one animation. The parts refer
 * to each other by position in their vectors, so reordering the nodes means renumbering children,
 * joints and links too.
 */
#pragma once
// A small skinned avatar: three joints Root > Spine > Head, one textured quad
// drawn under Root with a blendshape set and links to all three joints, and one
// animation "Walk".

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"
#include "velkora/io/testing/gltf_fixtures.h"

namespace velkora::testing {

// rotZ is in radians and becomes a rotation vector along z, whose length is the angle.
inline PoseRT poseAt(double x, double y, double z, double rotZ = 0) {
    PoseRT p;
    p.tvec = (cv::Mat_<double>(3, 1) << x, y, z);
    p.setRvec(cv::Mat(cv::Vec3d(0, 0, rotZ)));
    return p;
}

inline AvatarFixture avatarFixture() {
    AvatarFixture a;
    const char* names[] = {"Root", "Spine", "Head"};
    const PoseRT locals[] = {poseAt(0, 1, 0), poseAt(0, 0.5, 0, CV_PI / 2), poseAt(0, 0.25, 0)};
    PoseRT global;
    for (int i = 0; i < 3; ++i) {
        NodeData n;
        n.name = names[i];
        n.pose = locals[i];
        n.isJoint = true;
        // The joints form one chain listed from the root down, so the running product already
        // covers the ancestors when joint i is reached.
        global = global.compose(locals[i]);
        n.inverseBindPose = global.inv();
        if (i < 2) n.children = {i + 1};
        a.nodes.push_back(n);
    }
    // The loop filled indices 0 to 2, so the body pushed next becomes node 3, and Root ends with
    // children 1 and 3.
    a.nodes[0].children.push_back(3);
    NodeData body;
    body.name = "body";
    body.mesh = 0;
    a.nodes.push_back(body);
    a.bones.joints = {0, 1, 2};

    ModelData m;
    m.vertices = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.f}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    // One UV triple per face, in corner order, with v = 1 - y: vertex 2 at (1, 1) gets (1, 0).
    m.uvMapping = {{{0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}}, {{0.0, 1.0}, {1.0, 0.0}, {0.0, 0.0}}};
    m.texture = cv::Mat(8, 8, CV_8UC3, cv::Scalar(40, 80, 120));
    m.textureName = "body.png";
    m.additionalTextures["normal.png"] = cv::Mat(8, 8, CV_8UC3, cv::Scalar(255, 128, 128));
    m.blendshapes["smile"]["narrow"] = {{0.f, 0.f, 0.f}, {-0.1f, 0.f, 0.f}, {0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
    m.blendshapes["smile"]["wide"] = {{0.f, 0.f, 0.f}, {0.25f, 0.f, 0.f}, {0.25f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
    // One list per vertex of joint index and weight, each summing to 1. The zero weight of vertex
    // 1 lets a test see that such links are dropped.
    m.links = {{{0, 1.f}},
               {{0, 0.7f}, {2, 0.3f}, {1, 0.f}},
               {{1, 0.5f}, {2, 0.5f}},
               {{1, 1.f}}};
    a.models.push_back(m);

    Animation walk;
    walk.name = "Walk";
    walk.timeframes = {{0.f, 0.5f, 1.f}};
    NodeAnimation root;
    root.poses = {poseAt(0, 1, 0), poseAt(0, 1.1, 0), poseAt(0, 1, 0)};
    NodeAnimation spine;
    spine.poses = {poseAt(0, 0.5, 0, 0.1), poseAt(0, 0.5, 0, 0.3), poseAt(0, 0.5, 0, 0.1)};
    walk.nodesAnimation = {root, spine};
    a.animations.push_back(walk);
    return a;
}

}  // namespace velkora::testing
