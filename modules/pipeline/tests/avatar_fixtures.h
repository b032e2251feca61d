#pragma once
// Fixtures of the pipeline's save and export tests: a small skinned, textured body
// with a two-joint skeleton, and a haircut.

#include <cmath>
#include <string>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>

#include "velkora/pipeline/avatar_data.h"
#include "velkora/pipeline/model_data_handover.h"

namespace velkora::testing {

inline constexpr int kBodyRings = 4;
inline constexpr int kBodySides = 6;

// A six-sided tube of four rings (y = 0 .. 1.5) closed by an apex, UVs wrapped around
// it with a seam at u = 0 / 1, the lower rings bound to "Hips" and the upper to "Head".
inline ModelData tubeBody() {
    ModelData m;
    for (int r = 0; r < kBodyRings; ++r)
        for (int s = 0; s < kBodySides; ++s) {
            const double a = 2 * CV_PI * s / kBodySides;
            m.vertices.emplace_back(float(0.2 * std::sin(a)), float(0.5 * r), float(0.2 * std::cos(a)));
        }
    m.vertices.emplace_back(0.f, 1.75f, 0.f);
    const std::size_t apex = m.vertices.size() - 1;
    auto uv = [](int r, int s) { return cv::Point2d(double(s) / kBodySides, 1.0 - r / double(kBodyRings)); };
    auto index = [](int r, int s) { return std::size_t(r * kBodySides + s % kBodySides); };
    for (int r = 0; r + 1 < kBodyRings; ++r)
        for (int s = 0; s < kBodySides; ++s) {
            m.faces.push_back({index(r, s), index(r, s + 1), index(r + 1, s + 1)});
            m.uvMapping.push_back({uv(r, s), uv(r, s + 1), uv(r + 1, s + 1)});
            m.faces.push_back({index(r, s), index(r + 1, s + 1), index(r + 1, s)});
            m.uvMapping.push_back({uv(r, s), uv(r + 1, s + 1), uv(r + 1, s)});
        }
    for (int s = 0; s < kBodySides; ++s) {
        m.faces.push_back({index(kBodyRings - 1, s), index(kBodyRings - 1, s + 1), apex});
        m.uvMapping.push_back({uv(kBodyRings - 1, s), uv(kBodyRings - 1, s + 1), {(s + 0.5) / kBodySides, 0.0}});
    }
    for (std::size_t v = 0; v < m.vertices.size(); ++v) {
        const float head = std::min(1.f, std::max(0.f, m.vertices[v].y - 0.5f));
        // Unused slots name joint 0, as the validator wants of zero weights.
        if (head == 0.f)
            m.links.push_back({{0, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}});
        else
            m.links.push_back({{1, head}, {0, 1.f - head}, {0, 0.f}, {0, 0.f}});
    }
    m.texture = cv::Mat(16, 32, CV_8UC3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) m.texture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(8 * x), uchar(16 * y), 128);
    m.textureName = "model.jpg";
    cv::Mat normalMap(16, 32, CV_8UC3, cv::Scalar(255, 128, 128));
    normalMap(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(200, 100, 90));
    m.additionalTextures["normal_map.png"] = normalMap;
    return m;
}

// "Hips" at the origin with its child "Head" one metre up, and the node drawing the body.
inline std::vector<NodeData> tubeSkeleton() {
    std::vector<NodeData> nodes(3);
    nodes[0].name = "Hips";
    nodes[0].isJoint = true;
    nodes[0].children = {1};
    nodes[1].name = "Head";
    nodes[1].isJoint = true;
    nodes[1].pose.tvec = (cv::Mat_<double>(3, 1) << 0, 1, 0);
    nodes[1].inverseBindPose.tvec = (cv::Mat_<double>(3, 1) << 0, -1, 0);
    nodes[2].name = "body";
    nodes[2].mesh = 0;
    nodes[2].skin = 0;
    return nodes;
}

// A textured cap above the tube, unskinned.
inline ModelData capHaircut() {
    ModelData m;
    m.vertices = {{-0.25f, 1.6f, -0.25f}, {0.25f, 1.6f, -0.25f}, {0.25f, 1.6f, 0.25f}, {-0.25f, 1.6f, 0.25f},
                  {0.f, 1.9f, 0.f}};
    m.faces = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
    m.uvMapping = {{{0, 1}, {0.5, 1}, {0.25, 0}}, {{0.5, 1}, {1, 1}, {0.75, 0}},
                   {{0, 1}, {0.5, 1}, {0.25, 0}}, {{0.5, 1}, {1, 1}, {0.75, 0}}};
    m.texture = cv::Mat(8, 8, CV_8UC4, cv::Scalar(30, 60, 90, 255));
    m.texture.at<cv::Vec4b>(2, 3) = cv::Vec4b(1, 2, 3, 0);
    return m;
}

// The skinned avatar as the pipeline leaves it: the body and bonesData both hold the links.
inline AvatarData tubeAvatar() {
    AvatarData avatar;
    avatar.bodyModel = tubeBody();
    avatar.nodes = tubeSkeleton();
    avatar.bonesData.root = 0;
    avatar.bonesData.joints = {0, 1};
    avatar.bonesData.links = avatar.bodyModel.links;
    avatar.modelInfo["pipeline_subtype"] = "female";
    avatar.modelInfo["gender"] = "female";
    avatar.modelInfo["age"] = "not_child";
    avatar.modelInfo["facial_landmarks_68"].append(0.125);
    avatar.haircuts["generated"] = capHaircut();
    return avatar;
}

// The head joint's links, as the export gives them to assets without links of their own.
inline std::vector<BoneLink> headLinks() { return {{1, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}}; }

// A jacket around the tube: the body's shape widened, skinned like it, with a normal map.
inline ModelData jacketOutfit() {
    ModelData m = tubeBody();
    for (cv::Point3f& v : m.vertices) v = {v.x * 1.2f, v.y, v.z * 1.2f};
    m.texture = cv::Mat(8, 8, CV_8UC3, cv::Scalar(20, 120, 40));
    m.textureName = "jacket.png";
    m.additionalTextures.clear();
    m.additionalTextures["jacket_normal_map.png"] = cv::Mat(8, 8, CV_8UC3, cv::Scalar(255, 128, 128));
    return m;
}

inline const std::vector<std::string> kFaceTargets = {"blink", "jaw", "smile"};

// Target t moves the apex and the top ring by (t + 1) centimetres along x.
inline BlendshapeSet faceSet(std::size_t vertices) {
    BlendshapeSet set;
    for (std::size_t t = 0; t < kFaceTargets.size(); ++t) {
        std::vector<cv::Point3f> offsets(vertices, cv::Point3f(0, 0, 0));
        const std::size_t end = std::min<std::size_t>(vertices, kBodyRings * kBodySides + 1);
        for (std::size_t v = (kBodyRings - 1) * kBodySides; v < end; ++v) offsets[v].x = 0.01f * float(t + 1);
        set[kFaceTargets[t]] = offsets;
    }
    return set;
}

// A nod of the head over one second.
inline Animation nodAnimation(std::size_t nodes) {
    Animation a;
    a.name = "Nod";
    a.timeframes = {{0.f, 0.5f, 1.f}};
    a.nodesAnimation.resize(nodes);
    NodeAnimation& head = a.nodesAnimation[1];
    for (double angle : {0.0, 0.4, 0.0}) {
        PoseRT pose;
        pose.rvec = (cv::Mat_<double>(3, 1) << angle, 0, 0);
        pose.tvec = (cv::Mat_<double>(3, 1) << 0, 1, 0);
        head.poses.push_back(pose);
    }
    return a;
}

// The tube avatar as the export preparation leaves it, before the level-of-detail
// step: bonesData without links, the generated haircut and a jacket finished for
// export, a blendshape set on the body, and a nod.
inline AvatarData exportableAvatar() {
    AvatarData avatar = tubeAvatar();
    avatar.bonesData.links.clear();
    avatar.animations.push_back(nodAnimation(avatar.nodes.size()));
    avatar.bodyModel.blendshapes["face"] = faceSet(avatar.bodyModel.vertices.size());
    ModelData& haircut = avatar.haircuts["generated"];
    prepareModelForExport(haircut, headLinks(), false);
    haircut.textureName = "generated.png";
    haircut.transparent = true;
    ModelData& jacket = avatar.outfits["jacket"] = jacketOutfit();
    prepareModelForExport(jacket, headLinks(), true);
    return avatar;
}

}  // namespace velkora::testing
