#pragma once
// Small avatars for the glTF writer and reader tests and the reader's fuzz seeds.

#include <vector>

#include "velkora/io/model_data.h"
#include "velkora/io/testing/square_model.h"

namespace velkora::testing {

struct AvatarFixture {
    std::vector<ModelData> models;
    std::vector<NodeData> nodes;
    BonesData bones;
    std::vector<Animation> animations;
};

// A textured square skinned to a chain of three joints, with one morph target
// set and an animation that bends the middle joint and moves the weights.
inline AvatarFixture skinnedAvatar(bool textured) {
    AvatarFixture a;
    ModelData model = squareModel();
    if (textured) {
        model.texture = cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 120, 200));
        model.textureName = "model.jpg";
    }
    model.blendshapes["face"]["smile"] = {{0, 0, 0.1f}, {0, 0, 0}, {0, 0.05f, 0}, {0, 0, 0}};
    model.blendshapes["face"]["blink"] = {{0, 0, 0}, {0.1f, 0, 0}, {0, 0, 0}, {0, 0, -0.1f}};
    model.links = {{{0, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}},
                   {{1, 0.5f}, {2, 0.5f}, {0, 0.f}, {0, 0.f}},
                   {{2, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}},
                   {{1, 0.25f}, {0, 0.75f}, {2, 0.f}, {3, 0.f}}};
    // joint 3 of the last link has weight 0 and is a valid slot below
    model.links[3][3].joint = 0;
    a.models.push_back(model);

    a.nodes.resize(4);
    a.nodes[0].name = "hips";
    a.nodes[0].children = {1};
    a.nodes[1].name = "spine";
    a.nodes[1].children = {2};
    a.nodes[1].pose.tvec.at<double>(1) = 0.5;
    a.nodes[2].name = "head";
    a.nodes[2].pose.tvec.at<double>(1) = 0.5;
    a.nodes[3].name = "body";
    a.nodes[3].mesh = 0;
    a.nodes[3].skin = 0;
    for (int j = 0; j < 3; ++j) {
        a.nodes[j].isJoint = true;
        a.nodes[j].inverseBindPose.tvec.at<double>(1) = -0.5 * j;  // inverse of the chain's rest pose
    }
    a.bones.joints = {0, 1, 2};

    Animation walk;
    walk.name = "walk";
    walk.timeframes = {{0.f, 0.5f, 1.f}};
    walk.nodesAnimation.resize(4);
    NodeAnimation& spine = walk.nodesAnimation[1];
    for (double angle : {0.0, 0.3, 0.0}) {
        PoseRT p;
        p.rvec.at<double>(2) = angle;
        p.tvec.at<double>(1) = 0.5;
        spine.poses.push_back(p);
    }
    NodeAnimation& body = walk.nodesAnimation[3];
    body.blendshapesCoeffs = {{0.f, 0.f}, {1.f, 0.5f}, {0.f, 0.f}};
    a.animations.push_back(walk);
    return a;
}

}  // namespace velkora::testing
