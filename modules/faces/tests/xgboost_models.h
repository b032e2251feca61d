#pragma once
// Tiny XGBoost models trained through the library's C interface, saved in its own
// format, with outputs the tests know.

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <xgboost/c_api.h>

namespace velkora::testing {

inline void xgbOk(int code) {
    if (code != 0) throw std::runtime_error(XGBGetLastError());
}

// rows: n x cols row-major; a model trained for `rounds` rounds with `params`.
inline std::string trainXgbModel(const std::vector<float>& rows, int cols, const std::vector<float>& labels,
                                 const std::map<std::string, std::string>& params, int rounds) {
    DMatrixHandle data = nullptr;
    xgbOk(XGDMatrixCreateFromMat(rows.data(), labels.size(), bst_ulong(cols), NAN, &data));
    xgbOk(XGDMatrixSetFloatInfo(data, "label", labels.data(), labels.size()));
    BoosterHandle booster = nullptr;
    xgbOk(XGBoosterCreate(&data, 1, &booster));
    xgbOk(XGBoosterSetParam(booster, "nthread", "1"));
    for (const auto& [key, value] : params) xgbOk(XGBoosterSetParam(booster, key.c_str(), value.c_str()));
    for (int i = 0; i < rounds; ++i) xgbOk(XGBoosterUpdateOneIter(booster, i, data));
    bst_ulong length = 0;
    const char* bytes = nullptr;
    xgbOk(XGBoosterSaveModelToBuffer(booster, R"({"format": "json"})", &length, &bytes));
    std::string model(bytes, length);
    XGBoosterFree(booster);
    XGDMatrixFree(data);
    return model;
}

inline std::vector<float> uniformRows(int n, int cols, float lo, float hi, uint32_t seed) {
    std::vector<float> rows(size_t(n) * size_t(cols));
    for (float& v : rows) {
        seed = seed * 1664525u + 1013904223u;
        v = lo + (hi - lo) * float(seed >> 8) / float(1u << 24);
    }
    return rows;
}

// Predicts `value` for every row: the base score with trees of leaf 0.
inline std::string constantXgbModel(float value, int cols) {
    const std::vector<float> rows = uniformRows(16, cols, 0.5f, 1.5f, 7);
    return trainXgbModel(rows, cols, std::vector<float>(16, value),
                         {{"base_score", std::to_string(value)}, {"max_depth", "2"}}, 1);
}

// A linear booster fitted exactly to bias + sum of weights[k] * x_k on positive rows.
inline std::string linearXgbModel(int cols, const std::map<int, float>& weights, float bias, float lo, float hi) {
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

}  // namespace velkora::testing
