#pragma once
// Face edits before the head network sees the face: a smile is neutralised, glasses
// and stubble are removed. Each requested edit is first detected (a landmark-based
// smile score, two image classifiers); the removal networks run on the face warped
// into a 512 x 512 edit frame, whose result is blended back with a soft border.
// The networks are read from the store's "deep_learning" folder.

#include <opencv2/core.hpp>

namespace velkora {

// Side of the edit frame.
inline constexpr int kFaceEditSide = 512;

// The canonical 68 landmarks of a 512 x 512 frame, 1.8 times larger about the centre
// and 110 pixels lower: 68x2 CV_32F.
cv::Mat faceEditTemplate();

// 512 x 512 CV_32F: 1 within 8 pixels of the border, falling linearly to 0.001 at 16.
cv::Mat faceEditBlendWeights();

// The linear smile score of 68 landmarks (68 CV_32FC2 points) in the edit frame.
float smileScore(const cv::Mat& landmarks);

// threshold < smileScore(landmarks); logs INFO "Smile value : " with the score.
bool computeSmileScore(const cv::Mat& landmarks, float threshold);

// Whether the check network accepts `after` as `before` with the glasses removed. An
// image smaller than the eye rectangle the check reads (392 x 340) is not checked: a
// WARNING, and the removal is not accepted.
bool acceptGlassesRemoval(const cv::Mat& before, const cv::Mat& after);

// Edits `image` (8-bit BGR) in place for the requested edits, with `landmarks` (68
// CV_32FC2 points) in its pixels. On entry a flag asks for an edit, on return it says
// whether the edit was detected and applied. Pixels outside the edit frame keep their
// values; with nothing to apply the image is unchanged. Missing networks fail checks.
void processFaceModifications(cv::Mat& image, const cv::Mat& landmarks, bool& removeSmile, bool& removeGlasses,
                              bool& removeStubble);

}  // namespace velkora
