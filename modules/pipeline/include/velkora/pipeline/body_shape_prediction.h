#pragma once
// The body's shape coefficients: from the photograph (the body-shape network) or from
// the measurements (one gradient-boosted predictor per gender), for the genders the
// body may be built as.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/pipeline/head_pipeline_parameters.h"

namespace velkora {

// The largest measurements the body model takes: lengths in metres (no body is taller
// or wider round than 3 m) and the weight the model divides its weights by.
constexpr float kMaxBodyLength = 3.f;
constexpr float kMaxBodyWeight = 1070.f;

// Drops, with a WARNING, every measurement that is not finite or exceeds the model's
// range, as if it had not been given; beyond it the imputer overflows into NaN.
void screenBodyMeasurements(BodyShapeParameters& body);

// 10 coefficients each, zero where that gender was not predicted.
struct BodyShapeCoefficients {
    std::vector<float> female = std::vector<float>(10, 0.f);
    std::vector<float> male = std::vector<float>(10, 0.f);
};

// Version 1 runs the network on faceImage (the aligned 8-bit face), version 2 the
// predictors on the measurements; female for gender 2 or 3, male for 1 or 3. Any other
// version fails a check.
BodyShapeCoefficients predictBodyShapeCoefficients(const BodyShapeParameters& body, const cv::Mat& faceImage);

}  // namespace velkora
