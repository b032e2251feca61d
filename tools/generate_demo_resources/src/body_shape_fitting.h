#pragma once
// The body-shape predictor of one gender fitted on its own model: bodies sampled over
// the adult range, each measured as the predictor's features mean it, and the ten
// boosters and the imputer fitted on those measurements.

#include <vector>

#include <opencv2/core.hpp>

#include "body_shape_fields.h"
#include "velkora/demo_resources/body_measurements.h"
#include "velkora/demo_resources/demo_resources.h"
#include "velkora/faces/body_shape_predictor.h"

namespace velkora::demo {

struct BodyShapeSample {
    ShapeCoefficients coefficients{};
    BodySize size;
};

// The model: a mean shape, its ten fields and the faces they share.
struct LinearBodyModel {
    const std::vector<cv::Point3f>* mean = nullptr;
    std::vector<std::vector<cv::Point3f>> fields;
    const std::vector<Face>* faces = nullptr;
};

// The mean plus the weighted fields.
std::vector<cv::Point3f> modelVertices(const LinearBodyModel& model, const ShapeCoefficients& coefficients);

// `count` bodies from `seed`, the same on every run and for every thread count.
std::vector<BodyShapeSample> sampleBodyShapes(const LinearBodyModel& model, bool female, int count, uint32_t seed);

// The predictor's features of a measured body: height, weight / 1070, chest, waist, hips.
std::vector<float> predictorFeatures(const BodySize& size);

// The imputer's medians and its rounds: each feature regressed on the other four.
Imputer fitImputer(const std::vector<BodyShapeSample>& samples);

// Name below the predictor's folder -> bytes.
ResourceSet fitBodyShapePredictor(const std::vector<BodyShapeSample>& samples);

}  // namespace velkora::demo
