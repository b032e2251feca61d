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
#include "velkora/io/model_data.h"

namespace velkora::demo {

struct BodyShapeSample {
    ShapeCoefficients coefficients{};
    BodySize size;
};

// The model: a mean shape, its ten fields and the faces they share; the mean's skeleton
// and skinning, which carry a body into the rest pose the export shows.
struct LinearBodyModel {
    const std::vector<cv::Point3f>* mean = nullptr;
    std::vector<std::vector<cv::Point3f>> fields;
    const std::vector<Face>* faces = nullptr;
    const std::vector<NodeData>* meanNodes = nullptr;
    const std::vector<std::vector<BoneLink>>* links = nullptr;
    const std::vector<std::int32_t>* joints = nullptr;
};

// The mean plus the weighted fields.
std::vector<cv::Point3f> modelVertices(const LinearBodyModel& model, const ShapeCoefficients& coefficients);

// A body of the model in the gender's rest pose: the mean's skeleton moved onto it, as
// the body-shape build moves the template's, and the arms (and the female's heels) turned.
std::vector<cv::Point3f> restPosed(const LinearBodyModel& model, const std::vector<cv::Point3f>& vertices,
                                   bool female);

// A body measured in its rest pose as the program exports it: the template fit and the
// fit to the generated head stand the male's head about 1 % higher, draw the neck and
// upper chest of both in and take about 2 % of the volume and up to 3 % of the male
// chest; "scale" then brings the body to the requested height. Measured on bodies the
// program built on the demo store and exported; the samples are measured so, and the
// predictor asks for the body that comes out as requested. A change to those fits wants
// them measured again.
BodySize asExported(const BodySize& modelBody, bool female);

// `count` bodies from `seed`, the same on every run and for every thread count; each
// measured as it is exported.
std::vector<BodyShapeSample> sampleBodyShapes(const LinearBodyModel& model, bool female, int count, uint32_t seed);

// The predictor's features of a measured body: height, weight / 1070, chest, waist, hips.
std::vector<float> predictorFeatures(const BodySize& size);

// The imputer's medians and its rounds: each feature regressed on the other four.
Imputer fitImputer(const std::vector<BodyShapeSample>& samples);

// Name below the predictor's folder -> bytes.
ResourceSet fitBodyShapePredictor(const std::vector<BodyShapeSample>& samples);

}  // namespace velkora::demo
