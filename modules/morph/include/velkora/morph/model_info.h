#pragma once
// Measured values as entries of the model information.

#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

namespace velkora {

// {"blue", "green", "red"}: each element rounded (ties to even), clamped to 0..255, NaN as 0.
void colorToJson(Json::Value& target, const cv::Scalar& color);

// modelInfo["facial_landmarks_68"]: 204 numbers; a point with a non-finite coordinate gives
// three nulls (JSON has no NaN or infinity). Exactly 68 landmarks.
void landmarksToJson(Json::Value& modelInfo, const std::vector<cv::Point3f>& facialLandmarks);

}  // namespace velkora
