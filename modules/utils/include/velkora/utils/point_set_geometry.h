#pragma once
// Fits and transforms of point sets: rigid 3-D poses, 2-D similarity and affine
// transforms, and the geometric median.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/pose_rt.h"

namespace velkora {

// Least-squares rotation R (3x3 CV_64FC1) with R p1 ~ p2 for already centred sets;
// always a proper rotation, never a reflection.
cv::Mat estimateRotation(const std::vector<cv::Point3f>& points_1, const std::vector<cv::Point3f>& points_2);

// Rigid pose (no scale) that maps srcPoints onto dstPoints; the optional outputs
// receive the mean pair distance before and after the fit.
void estimatePose(const std::vector<cv::Point3f>& srcPoints, const std::vector<cv::Point3f>& dstPoints,
                  PoseRT& pose, double* initialError = nullptr, double* finalError = nullptr);

// Least-squares 2x3 transform of `count` point pairs into M (2x3 CV_64F, continuous,
// written in place): a similarity, or a full affine transform when fullAffine.
void getRTMatrix(const cv::Point2f* a, const cv::Point2f* b, int count, cv::Mat& M, bool fullAffine);

// 2x3 CV_64FC1 similarity (or affine) transform mapping srcPoints onto dstPoints;
// point sets are CV_32F (x, y) pairs: N x 1 or 1 x N two-channel, or N x 2.
cv::Mat estimateRigidTransform2d(cv::InputArray srcPoints, cv::InputArray dstPoints, bool fullAffine);

// output[i] = R points[i] + t of the pose.
void project3dPoints(const std::vector<cv::Point3f>& points, const PoseRT& pose, std::vector<cv::Point3f>& output);
// The same with R (3x3) and tvec (3x1) as CV_64FC1 matrices.
void project3dPointsInternal(const std::vector<cv::Point3f>& points, const cv::Mat& R, const cv::Mat& tvec,
                             std::vector<cv::Point3f>& output);

// points[i] = R^T points[i], R the rotation of rvec (3x1 CV_64FC1 or CV_32FC1).
void applyInverseRotation(std::vector<cv::Point3f>& points, const cv::Mat& rvec);

// Point minimising the sum of distances (Weiszfeld iteration from the medoid).
// No points, or points with non-finite coordinates, give NaN.
cv::Point3f computeGeometricMedian(const std::vector<cv::Point3f>& points, int maxIterations, float tolerance);

}  // namespace velkora
