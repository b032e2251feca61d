#include "velkora/faces/body_shape_predictor.h"

#include <cmath>
#include <memory>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"
#include "xgboost_calls.h"

namespace velkora {
namespace {

namespace names = resource_names::body_shape_predictor;

// Reads exactly `count` numbers; the files are outside input, so a short one fails
// instead of leaving values unset.
void readNumbers(std::istream& in, float* values, int count, const std::string& name) {
    for (int i = 0; i < count; ++i) VK_CHECK(in >> values[i]) << name << " holds fewer than " << count << " numbers";
}

}  // namespace

void Imputer::load(const std::string& folder) {
    const std::string mediansName = joinPath(folder, names::kImputerMedians);
    const std::unique_ptr<Resource> mediansResource = ResourceManager::getInstance()->getResource(mediansName);
    VK_CHECK(mediansResource->good()) << mediansName;
    readNumbers(mediansResource->stream(), medians.data(), kBodyShapeFeatures, mediansName);

    const std::string coeffsName = joinPath(folder, names::kImputerCoefficients);
    const std::unique_ptr<Resource> coeffsResource = ResourceManager::getInstance()->getResource(coeffsName);
    VK_CHECK(coeffsResource->good()) << coeffsName;
    for (auto& row : coefficients) readNumbers(coeffsResource->stream(), row.data(), kRowLength, coeffsName);
}

void Imputer::impute(std::vector<float>& x) const {
    VK_CHECK_EQ(x.size(), size_t(kBodyShapeFeatures));
    std::vector<int> missing;
    for (int m = 0; m < kBodyShapeFeatures; ++m)
        if (x[m] <= 0.f) missing.push_back(m);
    if (missing.empty()) return;
    for (int m : missing) x[m] = medians[m];
    for (const auto& row : coefficients)
        for (int m : missing) {
            const float* w = row.data() + kBodyShapeFeatures * m;
            float sum = w[0];
            for (int k = 0, j = 0; k < kBodyShapeFeatures; ++k)
                if (k != m) sum += w[1 + j++] * x[k];
            x[m] = sum;
        }
}

std::vector<BoosterHolder> createBoosters(int n) {
    std::vector<BoosterHolder> boosters;
    boosters.reserve(size_t(n));
    for (int i = 0; i < n; ++i) boosters.emplace_back();
    return boosters;
}

BodyShapePredictor::BodyShapePredictor(const std::string& folder) : boosters_(createBoosters(kBodyShapeCoefficients)) {
    for (int i = 0; i < kBodyShapeCoefficients; ++i) {
        const std::string model = std::to_string(i) + names::kModelExtension;
        boosters_[size_t(i)].loadFromResource(joinPath(folder, names::kModelsFolder, model));
    }
    imputer_.load(joinPath(folder, names::kImputerFolder));
}

std::vector<float> BodyShapePredictor::predict(const BodyMeasurements& p) const {
    std::vector<float> features = {p.height, p.weight / 1070.f, p.chest, p.waist, p.hips};
    imputer_.impute(features);
    std::vector<float> coefficients;
    coefficients.reserve(kBodyShapeCoefficients);
    for (const BoosterHolder& booster : boosters_) coefficients.push_back(predictWithBooster(booster, features));
    return coefficients;
}

float predictWithBooster(const BoosterHolder& holder, const std::vector<float>& bodyShapeParameters) {
    using xgb::XGBoosterPredict;
    const int inputsCount = 1, featuresCount = kBodyShapeFeatures;
    VK_CHECK_EQ(bodyShapeParameters.size(), size_t(featuresCount));
    // The library would take a NaN as a missing value and predict silently.
    for (int i = 0; i < featuresCount; ++i)
        VK_CHECK(std::isfinite(bodyShapeParameters[size_t(i)])) << "feature " << i << " is not finite";
    BoosterHandle booster = holder.handle();
    DMatrixHandle inputHandler = nullptr;
    xgb::MatrixGuard guard(inputHandler);
    VK_CHECK(XGDMatrixCreateFromMat(bodyShapeParameters.data(), inputsCount, featuresCount, 0, &inputHandler) == 0)
        << xgboostLastError();
    bst_ulong predictionLen = 0;
    const float* prediction = nullptr;
    VK_CHECK(XGBoosterPredict(booster, inputHandler, 0, 0, &predictionLen, &prediction) == 0)
        << xgboostLastError();
    VK_CHECK_EQ(int(predictionLen), inputsCount);
    const float value = prediction[0];
    guard.dismiss();
    VK_CHECK(XGDMatrixFree(inputHandler) == 0) << xgboostLastError();
    return value;
}

}  // namespace velkora
