#pragma once
// Smooth deformations of the mannequin's face, for the blendshape targets and the shape
// modification: each moves the rest position of a head vertex.

#include <opencv2/core.hpp>

namespace velkora::demo {

// The lower face turned down about the jaw's hinge.
cv::Point3f jawOpen(const cv::Point3f& p);
// The mouth corners drawn up and out.
cv::Point3f mouthSmile(const cv::Point3f& p);
// The brows lifted.
cv::Point3f browRaise(const cv::Point3f& p);
// The nose lengthened at its tip.
cv::Point3f longNose(const cv::Point3f& p);

}  // namespace velkora::demo
