/*
 * Tests the imputation of missing body measurements and the predictor that feeds the completed
 * features to one XGBoost model per coefficient. The predictor tests write a full set of files
 * into a FixtureStore, pack it and only then construct the predictor from kFolder. Imputer and
 * models are built with known arithmetic, so the expected values can be worked out by hand.
 */
#include "velkora/faces/body_shape_predictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "faces_test_support.h"
#include "velkora/faces/body_shape_predictor_files.h"
#include "velkora/faces/xgboost_model_builders.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::FixtureStore;

const char kFolder[] = "body_shapes/female/ml";

// Rounds 0..8 keep the medians; round 9 imputes from the height, the waist from the
// chest just updated. The medians are its fixed point, and every value is dyadic, so
// the arithmetic is exact.
Imputer exactImputer() {
    Imputer imp;
    imp.medians = {1.75f, 0.0625f, 0.9375f, 0.75f, 0.9375f};
    // Each feature m owns five slots from 5 * m: the intercept, then the weights of the other four
    // features in order, leaving out m itself. An intercept equal to the median keeps the median.
    for (int r = 0; r < Imputer::kRounds; ++r)
        for (int m = 0; m < kBodyShapeFeatures; ++m) imp.coefficients[r][5 * m] = imp.medians[m];
    auto& last = imp.coefficients[9];
    last[0] = 1.734375f, last[1] = 0.25f;   // height = a + 0.25 weight
    last[5] = 0.0078125f, last[6] = 0.03125f;  // weight = a + height / 32
    last[10] = 0.5f, last[11] = 0.25f;     // chest = a + height / 4
    // Slot 18 is the third weight of the waist, whose other features are height, weight, chest and
    // hips, so it belongs to the chest.
    last[15] = -0.1875f, last[18] = 1.f;   // waist = a + chest
    last[20] = 0.5f, last[21] = 0.25f;     // hips = a + height / 4
    return imp;
}

// Zero and negative values count as missing; tiny positive values and NaN do not. In the
// height-only case the chest becomes 0.5 + 1.5 / 4 = 0.875 and the waist 0.875 - 0.1875 = 0.6875;
// a waist taken from the old chest of 0.9375 would be 0.75 and fail.
TEST(Imputer, FillsOnlyMissingFeatures) {
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        std::vector<float> in, out;
    } cases[] = {
        {"all present", {1.6f, 0.06f, 0.9f, 0.7f, 1.f}, {1.6f, 0.06f, 0.9f, 0.7f, 1.f}},
        {"all missing gives the medians", {0, 0, 0, 0, 0}, {1.75f, 0.0625f, 0.9375f, 0.75f, 0.9375f}},
        {"height only; waist from the updated chest", {1.5f, 0, 0, 0, 0}, {1.5f, 0.0546875f, 0.875f, 0.6875f, 0.875f}},
        {"zero weight, negative chest missing", {1.5f, 0, -0.2f, 0.7f, 1.f}, {1.5f, 0.0546875f, 0.875f, 0.7f, 1.f}},
        {"a tiny value is present", {0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f},
         {0.0001f, 0.0001f, 0.0001f, 0.0001f, 0.0001f}},
        {"NaN is not missing", {1.5f, nan, 0.9f, 0.7f, 1.f}, {1.5f, nan, 0.9f, 0.7f, 1.f}},
    };
    const Imputer imp = exactImputer();
    for (const Case& c : cases) {
        // impute works in place, so it gets a copy and the case stays intact.
        std::vector<float> x = c.in;
        imp.impute(x);
        // NaN compares unequal to itself, so it needs its own branch.
        for (int m = 0; m < kBodyShapeFeatures; ++m) {
            if (std::isnan(c.out[m]))
                EXPECT_TRUE(std::isnan(x[m])) << c.what;
            else
                EXPECT_EQ(x[m], c.out[m]) << c.what << ", feature " << m;
        }
    }
}

// Model i predicts 0.1 i + feature i % 5. `replaced` maps a file below the folder to
// the bytes written instead (null: the file is left out).
void writePredictor(FixtureStore& store, const std::string& folder,
                    const std::map<std::string, const char*>& replaced = {}) {
    // The models are trained on features in -1..1, yet the tests ask for heights up to 1.7. That
    // works because a linear booster extrapolates, which trees would not do.
    std::vector<std::string> models;
    for (int i = 0; i < kBodyShapeCoefficients; ++i)
        models.push_back(linearXgbModel(kBodyShapeFeatures, {{i % 5, 1.f}}, 0.1f * float(i), -1.f, 1.f));
    for (const auto& [file, bytes] : bodyShapePredictorFiles(models, exactImputer())) {
        const auto it = replaced.find(file);
        // A file listed with null bytes matches neither branch and is never written. A key that
        // matches no generated file has no effect, so a misspelt name leaves the set complete.
        if (it == replaced.end()) store.write(folder + "/" + file, bytes);
        else if (it->second != nullptr) store.write(folder + "/" + file, it->second);
    }
}

TEST(BodyShapePredictor, CoefficientsComeInModelOrderFromTheImputedFeatures) {
    FixtureStore store;
    writePredictor(store, kFolder);
    store.pack();
    const BodyShapePredictor predictor(kFolder);
    // A given weight is divided by 1070 before the models see it: 64.2 becomes 0.06, and model 1
    // yields 0.1 + 0.06 = 0.16. An imputed weight is already on that scale, so 0.0546875 is
    // expected undivided.
    struct Case {
        BodyMeasurements request;
        std::vector<float> features;  // as the models must see them
    } cases[] = {
        {{1.7f, 64.2f, 0.9f, 0.8f, 1.f}, {1.7f, 64.2f / 1070.f, 0.9f, 0.8f, 1.f}},
        {{1.5f, 0.f, 0.f, 0.f, 0.f}, {1.5f, 0.0546875f, 0.875f, 0.6875f, 0.875f}},
    };
    for (const Case& c : cases) {
        const std::vector<float> coefficients = predictor.predict(c.request);
        ASSERT_EQ(coefficients.size(), size_t(kBodyShapeCoefficients));
        // The tolerance covers the fitted weights and biases, which are not exact.
        for (int i = 0; i < kBodyShapeCoefficients; ++i)
            EXPECT_NEAR(coefficients[i], 0.1f * float(i) + c.features[i % 5], 1e-5) << "coefficient " << i;
    }
    // Exact equality here: a repeated call must not depend on anything the previous one left
    // behind.
    EXPECT_EQ(predictor.predict(cases[0].request), predictor.predict(cases[0].request));
}

TEST(BodyShapePredictor, ConstantModelsGiveTheirValues) {
    FixtureStore store;
    writePredictor(store, kFolder);
    // Replaces the linear models under the same paths before packing; the imputer files stay. The
    // measurements must then have no influence: model 4 gives 0.4 whatever the request.
    for (int i = 0; i < kBodyShapeCoefficients; ++i)
        store.write(std::string(kFolder) + "/models/" + std::to_string(i) + ".model",
                    constantXgbModel(0.1f * float(i), kBodyShapeFeatures));
    store.pack();
    const std::vector<float> coefficients = BodyShapePredictor(kFolder).predict({1.8f, 80.f, 1.f, 0.9f, 1.f});
    ASSERT_EQ(coefficients.size(), size_t(kBodyShapeCoefficients));
    for (int i = 0; i < kBodyShapeCoefficients; ++i) EXPECT_FLOAT_EQ(coefficients[i], 0.1f * float(i));
}

// The expected texts are matched as substrings and some quote the source expression of a check, so
// renaming a variable in the loading code breaks these cases.
TEST(BodyShapePredictor, BadResourcesAndInputFailTheirChecks) {
    struct Case {
        const char* what;
        const char* file;  // below the folder; replaced or removed
        const char* bytes; // null: removed
        std::string expected;
    } cases[] = {
        {"missing model", "models/3.model", nullptr, "Check failed: modelResource->good() "},
        {"corrupt model", "models/0.model", "not a model",
         "Check failed: XGBoosterLoadModelFromBuffer(booster, buffer.data(), length) == 0 "},
        {"missing medians", "imputer/medians.txt", nullptr, "Check failed: mediansResource->good() "},
        {"missing coefficients", "imputer/coefficients.txt", nullptr, "Check failed: coeffsResource->good() "},
        {"short medians", "imputer/medians.txt", "1 2 3 4", "holds fewer than 5 numbers"},
        {"short coefficients", "imputer/coefficients.txt", "1 2 3", "holds fewer than 25 numbers"},
    };
    for (const Case& c : cases) {
        FixtureStore store;
        writePredictor(store, kFolder, {{c.file, c.bytes}});
        store.pack();
        // Construction alone must fail; no prediction is requested.
        const std::string message = checkMessage([] { BodyShapePredictor predictor(kFolder); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.what << ": " << message;
    }
}

// The imputer leaves NaN alone and infinity is positive, so neither is replaced by an estimate and
// both reach the finiteness check. The bad value is the chest, hence feature 2 in the message.
TEST(BodyShapePredictor, NonFiniteFeatureFailsBeforePrediction) {
    FixtureStore store;
    writePredictor(store, kFolder);
    store.pack();
    const BodyShapePredictor predictor(kFolder);
    for (float bad : {std::nanf(""), INFINITY}) {
        const std::string message = checkMessage([&] { predictor.predict({1.7f, 60.f, bad, 0.8f, 1.f}); });
        EXPECT_NE(message.find("feature 2 is not finite"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace velkora
