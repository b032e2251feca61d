/*
 * Turns body settings into shape coefficients for a female body, a male body or both. Version 1
 * runs the body-shape network on the face image once per gender wanted, version 2 feeds the five
 * measurements to the predictor stored for that gender, and another version fails a check.
 * Prediction does not screen its input, so screenBodyMeasurements has to run on the settings
 * first.
 */
#include "velkora/pipeline/body_shape_prediction.h"

#include <cmath>

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/body_shape_predictor.h"
#include "velkora/inference/engine_graphs.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// Code 3 satisfies both predicates, so such a body gets both coefficient sets.
bool predictsFemale(int gender) { return gender == 2 || gender == 3; }
bool predictsMale(int gender) { return gender == 1 || gender == 3; }

void screenMeasurement(float& value, float maximum, const char* name) {
    // NaN and the infinities fail isfinite, while a value equal to the maximum still passes. A
    // rejected value becomes 0 instead of stopping the run.
    if (std::isfinite(value) && value <= maximum) return;
    LOG(WARNING) << "Ignoring the body measurement \"" << name << "\": " << value
                 << " is outside the body model's range (at most " << maximum << ")";
    value = 0.f;
}

std::vector<float> networkCoefficients(const cv::Mat& faceImage, float genderSign) {
    std::vector<float> coefficients, scratch;
    runBodyShapeNet(coefficients, scratch,
                    joinPath(resource_names::deep_learning::kFolder, resource_names::deep_learning::kBodyShapeNet),
                    faceImage, genderSign, 0.f, 0.f);
    VK_CHECK_EQ(coefficients.size(), size_t(kBodyShapeCoefficients)) << "values of the body-shape network";
    return coefficients;
}

std::vector<float> measuredCoefficients(const BodyShapeParameters& body, const char* genderFolder) {
    namespace names = resource_names::body_shape_predictor;
    const BodyShapePredictor predictor(joinPath(names::kBodyShapesFolder, genderFolder, names::kFolder));
    return predictor.predict({body.height, body.weight, body.chest, body.waist, body.hips});
}

}  // namespace

void screenBodyMeasurements(BodyShapeParameters& body) {
    screenMeasurement(body.height, kMaxBodyLength, "height");
    screenMeasurement(body.weight, kMaxBodyWeight, "weight");
    screenMeasurement(body.chest, kMaxBodyLength, "chest");
    screenMeasurement(body.waist, kMaxBodyLength, "waist");
    screenMeasurement(body.hips, kMaxBodyLength, "hips");
}

BodyShapeCoefficients predictBodyShapeCoefficients(const BodyShapeParameters& body, const cv::Mat& faceImage) {
    namespace names = resource_names::body_shape_predictor;
    BodyShapeCoefficients c;
    if (body.version == 1) {
        // The two runs differ in the sign alone: -1 asks for the female body, 1 for the male one.
        if (predictsFemale(body.gender)) c.female = networkCoefficients(faceImage, -1.f);
        if (predictsMale(body.gender)) c.male = networkCoefficients(faceImage, 1.f);
    } else if (body.version == 2) {
        if (predictsFemale(body.gender)) c.female = measuredCoefficients(body, names::kFemale);
        if (predictsMale(body.gender)) c.male = measuredCoefficients(body, names::kMale);
    } else {
        VK_CHECK(false) << "Unknown body shape prediction version!";
    }
    return c;
}

}  // namespace velkora
