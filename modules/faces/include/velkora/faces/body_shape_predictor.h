#pragma once
// Body measurements to the 10 coefficients of the linear body-shape model: missing
// measurements are imputed, then one gradient-boosted ensemble gives each coefficient.
//
// Resources below the predictor's folder F: F/models/0.model ... F/models/9.model
// (XGBoost models), F/imputer/medians.txt (5 numbers) and F/imputer/coefficients.txt
// (10 rows of 25 numbers).

#include <array>
#include <string>
#include <vector>

#include "velkora/faces/booster_holder.h"

namespace velkora {

// The measurements of a request's body-shape parameters (which the pipeline owns):
// height, chest, waist and hips in metres, weight as given; 0 when not given.
struct BodyMeasurements {
    float height = 0.f;
    float weight = 0.f;
    float chest = 0.f;
    float waist = 0.f;
    float hips = 0.f;
};

// Features: height, weight / 1070, chest, waist, hips. A value <= 0 is missing.
constexpr int kBodyShapeFeatures = 5;
constexpr int kBodyShapeCoefficients = 10;

class Imputer {
public:
    static constexpr int kRounds = 10;
    static constexpr int kRowLength = kBodyShapeFeatures * kBodyShapeFeatures;

    // Reads G/medians.txt and G/coefficients.txt; a missing file or too few numbers fail a check.
    void load(const std::string& folder);

    // Missing features start at their medians and are refined over the rounds, each
    // taking the intercept and the other features' weights of its row for feature m at
    // 5m .. 5m + 4; updates are in place and present features never change. NaN is
    // not missing.
    void impute(std::vector<float>& x) const;

    std::array<float, kBodyShapeFeatures> medians{};
    std::array<std::array<float, kRowLength>, kRounds> coefficients{};
};

class BodyShapePredictor {
public:
    explicit BodyShapePredictor(const std::string& folder);

    // Coefficient i from model i.
    std::vector<float> predict(const BodyMeasurements& measurements) const;

private:
    std::vector<BoosterHolder> boosters_;
    Imputer imputer_;
};

// n freshly created boosters; a failure frees those made before it.
std::vector<BoosterHolder> createBoosters(int n);

// The single prediction of one row of 5 features (marker 0 for missing values).
float predictWithBooster(const BoosterHolder& booster, const std::vector<float>& bodyShapeParameters);

}  // namespace velkora
