#pragma once
// Small gradient-boosted models trained through the library's C interface on
// generated rows and saved in its own JSON format, with outputs known in advance.
// Training is single-threaded and seeded, so the same call gives the same bytes.
// Used by tests, benchmarks and the demo-resource generator, not by the program.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velkora {

// rows: n x cols row-major, one label per row; a model trained for `rounds` rounds
// with `params`. Fails a check with the library's message when it refuses.
std::string trainXgbModel(const std::vector<float>& rows, int cols, const std::vector<float>& labels,
                          const std::map<std::string, std::string>& params, int rounds);

// n x cols values uniform in [lo, hi) from `seed`.
std::vector<float> uniformRows(int n, int cols, float lo, float hi, uint32_t seed);

// Predicts `value` for every row of `cols` features.
std::string constantXgbModel(float value, int cols);

// A linear booster fitted exactly to bias + sum of weights[k] * x_k on rows in [lo, hi).
std::string linearXgbModel(int cols, const std::map<int, float>& weights, float bias, float lo, float hi);

}  // namespace velkora
