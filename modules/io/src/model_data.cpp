/*
 * Gives bone nodes deep copies: assigning a cv::Mat shares its data, so the matrices are cloned
 * and editing one node leaves its copy alone.
 */
#include "velkora/io/model_data.h"

namespace velkora {

BoneNode::BoneNode()
    : inverseBindMatrix(cv::Mat::eye(4, 4, CV_32F)),
      translation(cv::Mat::zeros(3, 1, CV_32F)),
      rotation(cv::Mat::zeros(4, 1, CV_32F)),
      scale(cv::Mat::ones(3, 1, CV_32F)) {}

// Delegates to the assignment, so the cloning is written once.
BoneNode::BoneNode(const BoneNode& other) { *this = other; }

BoneNode& BoneNode::operator=(const BoneNode& other) {
    if (this == &other) return *this;
    name = other.name;
    parent = other.parent;
    children = other.children;
    inverseBindMatrix = other.inverseBindMatrix.clone();
    transform = other.transform.clone();
    translation = other.translation.clone();
    rotation = other.rotation.clone();
    scale = other.scale.clone();
    return *this;
}

}  // namespace velkora
