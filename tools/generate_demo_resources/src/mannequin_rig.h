#pragma once
// The mannequin's skeleton (23 joints in the order the rest-pose rotations expect: arms
// at 17 and 18, feet at 8 and 9, toes at 11 and 12), its skinning and one animation.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "mannequin_shape.h"
#include "velkora/io/model_data.h"

namespace velkora::demo {

inline constexpr int kJointCount = 23;
inline constexpr int kHeadJoint = 16;

// The joints at their rest positions (identity rotations, inverse bind poses the negated
// positions), then the mesh node "Body" drawing mesh 0 with skin 0.
std::vector<NodeData> mannequinSkeleton();

// Four links per vertex (unused ones weigh 0), joint i being node i.
std::vector<std::vector<BoneLink>> mannequinLinks(const std::vector<cv::Point3f>& vertices,
                                                  const std::vector<std::uint8_t>& parts);

// A two-second wave of the left arm with a turn of the head, as key-framed rotations.
Animation mannequinAnimation(const std::vector<NodeData>& nodes);

}  // namespace velkora::demo
