#pragma once
// The avatar's skeleton: global poses of a node forest, skinning matrices, linear blend
// skinning, posing and un-posing a model, joint updates and the rest-pose rotations.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/pose_rt.h"
#include "velkora/io/model_data.h"

namespace velkora {

// 0 auto, 1 male, 2 female, 3 non-binary.
enum BodyGender : int { BODY_GENDER_AUTO = 0, BODY_GENDER_MALE = 1, BODY_GENDER_FEMALE = 2, BODY_GENDER_NON_BINARY = 3 };

// A node's parent is the last node whose child list holds it; roots have none.
std::vector<PoseRT> computeNodesGlobalPoses(const std::vector<NodeData>& nodes);

// compose(global, inverse bind pose) per node, 4x4 CV_32F.
std::vector<cv::Mat> computeSkinningMatrices(const std::vector<NodeData>& nodes);

// v <- (sum of weight x matrix of joints[link.joint]) (v, 1).
void skinVertices(const std::vector<cv::Mat>& skinningMatrices, const std::vector<std::vector<BoneLink>>& links,
                  const std::vector<std::int32_t>& joints, std::vector<cv::Point3f>& vertices);

// Poses (inverse false) or un-poses the model by its own links, whose joint indices name nodes.
void applySkeletonPose(ModelData& model, const std::vector<NodeData>& nodes, bool inverse);

// Moves every joint by the weighted mean displacement of its vertices; zeroes the local
// rotations and rewrites the joints' inverse bind poses.
void updateSkeletonJoints(const std::vector<cv::Point3f>& oldVertices, const std::vector<cv::Point3f>& newVertices,
                          const std::vector<std::vector<BoneLink>>& links, const std::vector<std::int32_t>& joints,
                          std::vector<NodeData>& nodes);

// The fixed rest-pose rotations of the full-body skeleton (19 nodes or more).
void setDefaultJointRotations(std::vector<NodeData>& nodes, const BodyGender& gender);

}  // namespace velkora
