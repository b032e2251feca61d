/*
 * Trains small XGBoost models in memory and returns them as JSON text, so that callers get models
 * with known outputs. Both builders draw repeatable rows from uniformRows, compute labels for them
 * and hand both to trainXgbModel.
 */
#include "velkora/faces/xgboost_model_builders.h"

#include <cmath>

#include "velkora/core/check.h"
#include "velkora/faces/booster_holder.h"
#include "xgboost_calls.h"

namespace velkora {
namespace {

// Frees the handles on every path out of training.
struct TrainingHandles {
    DMatrixHandle data = nullptr;
    BoosterHandle booster = nullptr;
    // Runs also when a check throws midway; the null tests skip whatever was not created yet.
    ~TrainingHandles() {
        if (booster != nullptr) XGBoosterFree(booster);
        if (data != nullptr) XGDMatrixFree(data);
    }
};

void xgbOk(int code) { VK_CHECK(code == 0) << xgboostLastError(); }

}  // namespace

std::string trainXgbModel(const std::vector<float>& rows, int cols, const std::vector<float>& labels,
                          const std::map<std::string, std::string>& params, int rounds) {
    VK_CHECK_GT(cols, 0);
    VK_CHECK(!labels.empty());
    VK_CHECK_EQ(rows.size(), labels.size() * std::size_t(cols)) << "one label per row";
    TrainingHandles h;
    xgbOk(XGDMatrixCreateFromMat(rows.data(), labels.size(), bst_ulong(cols), NAN, &h.data));
    xgbOk(XGDMatrixSetFloatInfo(h.data, "label", labels.data(), labels.size()));
    xgbOk(XGBoosterCreate(&h.data, 1, &h.booster));
    // Set before the caller's parameters, so an "nthread" entry in params takes precedence.
    xgbOk(XGBoosterSetParam(h.booster, "nthread", "1"));
    for (const auto& [key, value] : params) xgbOk(XGBoosterSetParam(h.booster, key.c_str(), value.c_str()));
    for (int i = 0; i < rounds; ++i) xgbOk(XGBoosterUpdateOneIter(h.booster, i, h.data));
    bst_ulong length = 0;
    const char* bytes = nullptr;
    xgbOk(XGBoosterSaveModelToBuffer(h.booster, R"({"format": "json"})", &length, &bytes));
    // The buffer belongs to the booster, so it is copied here, before h frees the booster.
    return std::string(bytes, length);
}

std::vector<float> uniformRows(int n, int cols, float lo, float hi, uint32_t seed) {
    std::vector<float> rows(size_t(n) * size_t(cols));
    for (float& v : rows) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and give a fraction in [0, 1); 8388608 gives 0.5,
        // the middle of the range. Rounding in the sum can still produce hi itself.
        v = lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    }
    return rows;
}

std::string constantXgbModel(float value, int cols) {
    // The base score with trees of leaf 0.
    const std::vector<float> rows = uniformRows(16, cols, 0.5f, 1.5f, 7);
    // Every label equals the base score up to the six decimals of std::to_string, so the single
    // round has almost nothing to fit.
    return trainXgbModel(rows, cols, std::vector<float>(16, value),
                         {{"base_score", std::to_string(value)}, {"max_depth", "2"}}, 1);
}

// The labels follow bias plus the weighted features exactly, and without regularization the linear
// booster converges to those weights. Keys of weights must lie in 0..cols-1, as they index into a
// row.
std::string linearXgbModel(int cols, const std::map<int, float>& weights, float bias, float lo, float hi) {
    // Far more rows than unknowns: 5 columns give 84 rows for 5 weights and a bias.
    const int n = 4 * cols + 64;
    const std::vector<float> rows = uniformRows(n, cols, lo, hi, 11);
    std::vector<float> labels(size_t(n), bias);
    for (int r = 0; r < n; ++r)
        for (const auto& [k, w] : weights) labels[size_t(r)] += w * rows[size_t(r) * size_t(cols) + size_t(k)];
    return trainXgbModel(rows, cols, labels,
                         {{"booster", "gblinear"}, {"updater", "coord_descent"}, {"lambda", "0"}, {"alpha", "0"},
                          {"eta", "1"}, {"base_score", "0"}, {"tolerance", "0"}},
                         200);
}

}  // namespace velkora
