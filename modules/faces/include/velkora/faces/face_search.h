#pragma once
// Finding the one face an avatar is made from, in a photo that may be turned by
// a quarter or half turn and may hold several faces.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/faces/face_detector.h"
#include "velkora/faces/landmark_detector.h"

namespace velkora {

// Orientations tried, in order (DeviceOrientation values): the photo as it is,
// turned clockwise, counter-clockwise, upside down.
inline constexpr int kSearchOrientations[4] = {3, 1, 2, 4};

// The main face's 68 landmarks (68x1 CV_32FC2) in pixels of the 8-bit BGR `image`;
// `landmarks` stays empty when no face passes `qualityThreshold`. alignedFace and
// alignedLandmarks, when given, receive the 1024x1024 crop aligned on the canonical
// template and the points in it.
void detectFaceAllOrientations(const cv::Mat& image, FaceDetector& faceDetector, LandmarkDetector& landmarkDetector,
                               cv::OutputArray landmarks, cv::Mat* alignedFace, cv::Mat* alignedLandmarks,
                               float qualityThreshold);

namespace detail {

// Of the qualities of orientation indices 0..lastIndex, the first strictly best
// (above 0). False when there is none.
bool pickBestCandidate(const std::vector<float> (&qualities)[4], int lastIndex, int& bestIndex);

// Vote row of one face: quality, |mean x - cols / 2|, |mean y - rows / 2|, size
// (fourth root of the determinant of the points' covariance).
cv::Vec4f faceStatistics(const cv::Mat& landmarks, float quality, int cols, int rows);

// Index of the face with the most pairwise wins (the first of equal ones).
std::size_t chooseMainFace(const std::vector<cv::Vec4f>& statistics, int cols, int rows);

}  // namespace detail
}  // namespace velkora
