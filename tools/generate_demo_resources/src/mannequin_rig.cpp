#include "mannequin_rig.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "velkora/core/check.h"

namespace velkora::demo {

namespace {

struct RestJoint {
    const char* name;
    int parent;
    cv::Point3d position;
};

// Breadth-first, so every parent comes before its children.
const RestJoint kJoints[kJointCount] = {
    {"Root", -1, {0, 0, 0}},
    {"Hips", 0, {0, 0.95, 0}},
    {"LeftUpLeg", 1, {0.085, 0.90, 0}},
    {"RightUpLeg", 1, {-0.085, 0.90, 0}},
    {"Spine", 1, {0, 1.05, 0}},
    {"LeftLeg", 2, {0.095, 0.50, 0.005}},
    {"RightLeg", 3, {-0.095, 0.50, 0.005}},
    {"Spine1", 4, {0, 1.17, 0}},
    {"LeftFoot", 5, {0.10, 0.085, -0.02}},
    {"RightFoot", 6, {-0.10, 0.085, -0.02}},
    {"Spine2", 7, {0, 1.30, 0}},
    {"LeftToeBase", 8, {0.104, 0.03, 0.11}},
    {"RightToeBase", 9, {-0.104, 0.03, 0.11}},
    {"Neck", 10, {0, 1.45, -0.015}},
    {"LeftShoulder", 10, {0.04, 1.40, -0.01}},
    {"RightShoulder", 10, {-0.04, 1.40, -0.01}},
    {"Head", 13, {0, 1.56, -0.02}},
    {"LeftArm", 14, {0.17, 1.405, -0.01}},
    {"RightArm", 15, {-0.17, 1.405, -0.01}},
    {"LeftForeArm", 17, {0.45, 1.405, -0.015}},
    {"RightForeArm", 18, {-0.45, 1.405, -0.015}},
    {"LeftHand", 19, {0.70, 1.405, -0.005}},
    {"RightHand", 20, {-0.70, 1.405, -0.005}},
};

enum Joint : int {
    kRoot, kHips, kUpLegL, kUpLegR, kSpine, kLegL, kLegR, kSpine1, kFootL, kFootR, kSpine2, kToeL, kToeR,
    kNeck, kShoulderL, kShoulderR, kHead, kArmL, kArmR, kForeArmL, kForeArmR, kHandL, kHandR,
};

using Weights = std::map<int, double>;

// Piecewise-linear weights between consecutive bone centres along one coordinate.
void addChain(Weights& w, double t, const std::vector<std::pair<double, int>>& centres, double scale) {
    if (scale <= 0) return;
    const bool ascending = centres.front().first < centres.back().first;
    for (size_t i = 0; i + 1 < centres.size(); ++i) {
        const double a = centres[i].first, b = centres[i + 1].first;
        const bool before = ascending ? t <= a : t >= a;
        if (i == 0 && before) {
            w[centres[i].second] += scale;
            return;
        }
        const bool inside = ascending ? t <= b : t >= b;
        if (inside) {
            const double s = (t - a) / (b - a);
            w[centres[i].second] += scale * (1 - s);
            w[centres[i + 1].second] += scale * s;
            return;
        }
    }
    w[centres.back().second] += scale;
}

void addSpine(Weights& w, double y, double scale) {
    addChain(w, y, {{0.93, kHips}, {1.10, kSpine}, {1.235, kSpine1}, {1.37, kSpine2}, {1.47, kNeck}, {1.56, kHead}},
             scale);
}

void addArm(Weights& w, double ax, bool left, double scale) {
    addChain(w, ax,
             {{0.10, left ? kShoulderL : kShoulderR},
              {0.28, left ? kArmL : kArmR},
              {0.55, left ? kForeArmL : kForeArmR},
              {0.76, left ? kHandL : kHandR}},
             scale);
}

void addLeg(Weights& w, double y, bool left, double scale) {
    addChain(w, y, {{0.70, left ? kUpLegL : kUpLegR}, {0.30, left ? kLegL : kLegR}, {0.07, left ? kFootL : kFootR}},
             scale);
}

Weights vertexWeights(const cv::Point3f& v, BodyPart part) {
    const double x = v.x, y = v.y, z = v.z, ax = std::fabs(x);
    const bool left = x >= 0;
    Weights w;
    switch (part) {
        case BodyPart::kHead: w[kHead] = 1; break;
        case BodyPart::kNeck: addSpine(w, y, 1); break;
        case BodyPart::kTorso: {
            // Shoulders follow the arm, hips the thigh.
            const double arm = smoothstep(0.07, 0.19, ax) * smoothstep(1.28, 1.36, y);
            const double leg = (1 - smoothstep(0.84, 0.98, y)) * smoothstep(0.02, 0.07, ax) * 0.5;
            addSpine(w, y, 1 - arm - leg);
            addArm(w, ax, left, arm);
            addLeg(w, y, left, leg);
            break;
        }
        case BodyPart::kUpperArmLeft:
        case BodyPart::kForeArmLeft:
        case BodyPart::kHandLeft:
        case BodyPart::kUpperArmRight:
        case BodyPart::kForeArmRight:
        case BodyPart::kHandRight: {
            const double arm = smoothstep(0.07, 0.19, ax);
            addSpine(w, y, 1 - arm);
            addArm(w, ax, left, arm);
            break;
        }
        case BodyPart::kThighLeft:
        case BodyPart::kShinLeft:
        case BodyPart::kThighRight:
        case BodyPart::kShinRight: {
            const double hips = smoothstep(0.84, 0.98, y) * 0.5;
            addSpine(w, y, hips);
            addLeg(w, y, left, 1 - hips);
            break;
        }
        case BodyPart::kFootLeft:
        case BodyPart::kFootRight: {
            const double shin = smoothstep(0.07, 0.12, y), toe = (1 - shin) * smoothstep(0.09, 0.13, z);
            w[left ? kLegL : kLegR] += shin;
            w[left ? kToeL : kToeR] += toe;
            w[left ? kFootL : kFootR] += 1 - shin - toe;
            break;
        }
    }
    return w;
}

}  // namespace

std::vector<NodeData> mannequinSkeleton() {
    std::vector<NodeData> nodes(kJointCount + 1);
    for (int j = 0; j < kJointCount; ++j) {
        const RestJoint& joint = kJoints[j];
        NodeData& node = nodes[j];
        node.name = joint.name;
        node.isJoint = true;
        const cv::Point3d local = joint.parent < 0 ? joint.position : joint.position - kJoints[joint.parent].position;
        node.pose = PoseRT(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec3d(local.x, local.y, local.z)));
        node.inverseBindPose = PoseRT(cv::Mat::zeros(3, 1, CV_64F),
                                      cv::Mat(cv::Vec3d(-joint.position.x, -joint.position.y, -joint.position.z)));
        if (joint.parent >= 0) nodes[joint.parent].children.push_back(j);
    }
    NodeData& body = nodes[kJointCount];
    body.name = "Body";
    body.mesh = 0;
    body.skin = 0;
    return nodes;
}

std::vector<std::vector<BoneLink>> mannequinLinks(const std::vector<cv::Point3f>& vertices,
                                                  const std::vector<std::uint8_t>& parts) {
    VK_CHECK_EQ(vertices.size(), parts.size());
    std::vector<std::vector<BoneLink>> links(vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
        const Weights w = vertexWeights(vertices[v], static_cast<BodyPart>(parts[v]));
        std::vector<std::pair<double, int>> sorted;
        for (const auto& [joint, weight] : w)
            if (weight > 1e-6) sorted.emplace_back(weight, joint);
        // Heaviest first; equal weights by joint, so the order never depends on the map.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        sorted.resize(std::min<size_t>(sorted.size(), 4));
        double total = 0;
        for (const auto& s : sorted) total += s.first;
        VK_CHECK(total > 0) << "vertex " << v << " has no bone";
        links[v].assign(4, BoneLink{0, 0.f});
        for (size_t k = 0; k < sorted.size(); ++k) links[v][k] = {sorted[k].second, float(sorted[k].first / total)};
    }
    return links;
}

Animation mannequinAnimation(const std::vector<NodeData>& nodes) {
    Animation animation;
    animation.name = "wave";
    animation.timeframes = {{0.f, 0.5f, 1.f, 1.5f, 2.f}};
    animation.nodesAnimation.resize(nodes.size());
    auto track = [&](int node, const cv::Vec3d& axis, const std::array<double, 5>& angles) {
        NodeAnimation& t = animation.nodesAnimation[node];
        t.timeframeId = 0;
        for (double a : angles) {
            const double s = std::sin(a / 2);
            t.quaternions.insert(t.quaternions.end(),
                                 {float(axis[0] * s), float(axis[1] * s), float(axis[2] * s), float(std::cos(a / 2))});
        }
    };
    // The raised left arm waves from the elbow while the head turns towards it.
    track(kArmL, {0, 0, 1}, {0.0, 0.9, 0.9, 0.9, 0.0});
    track(kForeArmL, {0, 0, 1}, {0.0, 0.6, 0.1, 0.6, 0.0});
    track(kHead, {0, 1, 0}, {0.0, 0.25, 0.25, 0.25, 0.0});
    return animation;
}

}  // namespace velkora::demo
