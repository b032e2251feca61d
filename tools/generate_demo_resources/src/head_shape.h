#pragma once
// The average head in the head network's unwrapping, the cylinder with hat: a 256 x 256
// geometry image whose first 50 rows are rings of a hemisphere about (0, -0.1, 0.05),
// from the pole down, and the other 206 the cylinder from y = -0.1 to 0.25 (meters,
// y down, the face towards -z at the middle column). The head is the mannequin's head
// and neck, placed so that its eyes, nose and mouth lie where the aligned face image
// (the canonical 68 points) puts them in the unwrapping.

#include <opencv2/core.hpp>

namespace velkora::demo {

// The angle of a (fractional) column of an unwrapping `width` columns wide: denser in
// the middle, where the face is.
float unwrappingColumnAngle(float column, int width);

// The mannequin point of a point of the head network's frame.
cv::Point3d headFrameToMannequin(const cv::Point3d& p);

// The point of the head's front (head frame) that shows texel (x, y) of the 512 x 512
// unwrapped texture, into which the aligned photo is laid unchanged.
cv::Point3d headFrontPoint(float x, float y);

// Radii (meters) of the bald head at the centres of an n x n grid of cells over the
// 256 x 256 geometry image; CV_64F. The turned head's nose is as wide as the places a
// turned face's nose takes in the aligned photo.
cv::Mat baldHeadRadii(int n, bool turned);

// The hair cap on that head, 0 to 1 at the same cells: the scalp above a hairline over
// the forehead, above the ears and down to the nape.
cv::Mat hairCap(const cv::Mat& radii);

}  // namespace velkora::demo
