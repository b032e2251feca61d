#pragma once
// Geometry shared by the face models: the 68-point canonical template, alignment
// of a face onto it by a least-squares similarity, landmark transforms, the
// networks' input scaling and the choice of the box that best overlaps another.
//
// A landmark set is 68 points (x0, y0, x1, y1, ...) in pixels of its image, as a
// 68x2 CV_32F matrix, a 68x1 CV_32FC2 matrix or a list of cv::Point2f.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// Shape of a 68x2 landmark matrix (width 2, height 68).
inline const cv::Size landmarksSize(2, 68);

// Landmark indices of the image-left and the image-right eyebrow.
extern const std::vector<std::vector<std::size_t>> eyebrow_index_groups;

// The canonical template scaled from its 512x512 frame to `resolution` (square;
// a CheckFailure otherwise). A new 68x2 CV_32F matrix.
cv::Mat getCanonicalLandmarks(cv::Size resolution);

// `image` warped by the similarity that maps `landmarks` onto `canonicLandmarks`,
// into `dsize`, cubic, outside filled with 127. When both masks are given,
// maskOut is maskIn warped the same way (nearest, outside 255). transformOut,
// when given, receives the 2x3 CV_64F transform.
cv::Mat alignFace(const cv::Mat& image, cv::InputArray landmarks, cv::InputArray canonicLandmarks,
                  cv::InputArray maskIn, cv::OutputArray maskOut, cv::OutputArray transformOut,
                  cv::Size dsize);

// As alignFace into resolution x resolution, but scaled by pyramidal resizing
// (warpSimilarity) with `interpolation`; border (127, 127, 127, 0).
void alignToCanonicLandmarks(const cv::Mat& image, const cv::Mat& landmarks, const cv::Mat& canonicLandmarks,
                             int resolution, cv::Mat& aligned, cv::Mat& transform, int interpolation);

// A 68x2 CV_32F matrix mapped point by point through the 2x3 `transform`.
cv::Mat transformLandmarks(const cv::Mat& landmarks, const cv::Mat& transform);

// v * 2 / 255 - 1 as CV_32F, same size and channels.
cv::Mat normalizeImage(const cv::Mat& image);

// The candidate of highest IoU with `reference` (the first of equal ones). True
// when that IoU is at least minIou; otherwise `best` is all zero, *bestScore 0.
// bestScore receives the candidate's entry of `scores` when both are given.
bool findBestMatchingRect(const cv::Rect& reference, const std::vector<cv::Rect>& candidates, cv::Rect& best,
                          const std::vector<float>* scores, float* bestScore, float minIou);

}  // namespace velkora
