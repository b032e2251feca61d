#pragma once
// Plain records in which models, scene nodes, skinning data and animations travel
// between the file readers, the writers and the pipeline.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/pose_rt.h"

namespace velkora {

// One bone influence: a position in BonesData::joints (glTF data) or a bone id.
struct BoneLink {
    std::int32_t joint = 0;
    float weight = 0.f;
};

using Face = std::vector<std::size_t>;
using BlendshapeSet = std::map<std::string, std::vector<cv::Point3f>>;

struct ModelData {
    std::vector<cv::Point3f> vertices;
    std::vector<cv::Point3f> normals;  // one per vertex, or empty
    std::vector<Face> faces;
    // Per face one UV point per corner; u to the right, v down from the image top.
    std::vector<std::vector<cv::Point2d>> uvMapping;
    cv::Mat texture;
    std::string textureName;
    bool transparent = false;
    std::string normalMapName;
    std::string metallicRoughnessName;
    // Set name -> target name -> per-vertex displacement from vertices.
    std::map<std::string, BlendshapeSet> blendshapes;
    std::vector<std::vector<BoneLink>> links;  // one list per vertex, or empty
    // File name (with extension) -> image written beside the model.
    std::map<std::string, cv::Mat> additionalTextures;
};

struct NodeData {
    std::string name;
    std::vector<std::int32_t> children;
    PoseRT pose;  // relative to the parent
    cv::Point3f scale{1.f, 1.f, 1.f};
    bool isJoint = false;
    PoseRT inverseBindPose;
    std::int32_t mesh = -1;
    std::int32_t skin = -1;
};

// One bone as read from a file. Copies never share matrix storage.
struct BoneNode {
    BoneNode();
    BoneNode(const BoneNode& other);
    BoneNode& operator=(const BoneNode& other);

    std::string name;
    std::int32_t parent = -1;
    std::vector<std::int32_t> children;
    cv::Mat inverseBindMatrix;  // 4x4 CV_32F, the file's 16 floats in stored order
    cv::Mat transform;          // reserved, empty
    cv::Mat translation;        // 3x1 CV_32F
    cv::Mat rotation;           // 4x1 CV_32F quaternion x, y, z, w
    cv::Mat scale;              // 3x1 CV_32F
};

struct BonesData {
    std::int32_t root = -1;
    std::map<std::int32_t, BoneNode> nodes;
    std::vector<std::vector<BoneLink>> links;
    std::vector<std::int32_t> joints;  // node indices, in skin order
};

struct NodeAnimation {
    std::int32_t timeframeId = 0;
    std::vector<PoseRT> poses;
    std::vector<cv::Point3f> scales;
    std::vector<float> quaternions;  // x, y, z, w per key time
    std::vector<std::vector<float>> blendshapesCoeffs;
};

struct Animation {
    std::string name;
    std::vector<std::vector<float>> timeframes;  // key times in seconds
    std::vector<NodeAnimation> nodesAnimation;   // one per node, at its index
};

}  // namespace velkora
