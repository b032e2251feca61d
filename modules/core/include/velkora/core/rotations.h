#pragma once
// Conversions between a Rodrigues rotation vector with a translation and a 4x4
// projective matrix [R | t; 0 0 0 1].

#include <opencv2/core.hpp>

namespace velkora {

// M = [R | t; 0 0 0 1]. R: 3x3 rotation matrix or 3x1/1x3 rotation vector, t: 3x1;
// both CV_64FC1. M becomes 4x4 CV_64FC1.
void createProjectiveMatrix(const cv::Mat& R, const cv::Mat& t, cv::Mat& M);

// Splits a 4x4 CV_64FC1 or CV_32FC1 projective matrix into a 3x1 rvec and a 3x1
// tvec (CV_64FC1). The rotation block must be orthogonal; row 3 is not read.
void getRvecTvec(const cv::Mat& projectiveMatrix, cv::Mat& rvec, cv::Mat& tvec);

// True when the 3x3 CV_64FC1 matrix has orthonormal columns (||R^T R - I|| < 1e-3).
// Reflections pass: the determinant is not tested.
bool isRotationMatrixOrthogonal(const cv::Mat& rotationMatrix);

}  // namespace velkora
