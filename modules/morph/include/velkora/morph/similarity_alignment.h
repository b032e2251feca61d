#pragma once
// Uniform scale, then rotation and translation, carrying one point set onto another.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/pose_rt.h"

namespace velkora {

// Length of the vector of the per-axis standard deviations around the mean.
double computePointsSpread(const std::vector<cv::Point3f>& points);

// target ~ R (scale current) + t over the pairs without NaN; equal lengths required.
void estimateScaleAndPose(const std::vector<cv::Point3f>& currentPoints,
                          const std::vector<cv::Point3f>& targetPoints, double& scale, PoseRT& pose);

// v <- R (scale v) + t.
void scaleAndTransformVertices(std::vector<cv::Point3f>& vertices, float scale, const PoseRT& pose);
void scaleAndTransformVertices(const std::vector<cv::Point3f>& vertices, std::vector<cv::Point3f>& output,
                               float scale, const PoseRT& pose);

}  // namespace velkora
