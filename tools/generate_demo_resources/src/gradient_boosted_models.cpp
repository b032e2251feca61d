#include "network_resources.h"
#include "velkora/faces/body_shape_predictor_files.h"
#include "velkora/faces/xgboost_model_builders.h"

namespace velkora::demo {

// 136 landmark coordinates in, 0 degrees out.
std::string rotationModel(const DemoOptions&) { return constantXgbModel(0.f, 136); }

ResourceSet bodyShapePredictor(const DemoOptions&) {
    // Every coefficient 0: the mean body shape.
    const std::vector<std::string> models(kBodyShapeCoefficients, constantXgbModel(0.f, kBodyShapeFeatures));
    // Height, weight / 1070, chest, waist and hips of a mid-sized adult; each round
    // gives a missing feature its median.
    Imputer imputer;
    imputer.medians = {1.7f, 65.f / 1070.f, 0.95f, 0.8f, 0.98f};
    for (auto& round : imputer.coefficients)
        for (int m = 0; m < kBodyShapeFeatures; ++m) round[size_t(kBodyShapeFeatures * m)] = imputer.medians[size_t(m)];
    return bodyShapePredictorFiles(models, imputer);
}

}  // namespace velkora::demo
