/*
 * Checks the product of a matrix of byte codes with a float vector, first on random data against a
 * double-precision loop, then on codes at both ends of their range, where the sums must be exact.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "velkora/fastops/testing/fast_ops_environment.h"
#include "velkora/fastops/inner_product.h"

namespace velkora {
namespace {

TEST(FastInnerProductU8, MatchesAPlainLoop) {
    std::mt19937 rng(5);
    for (size_t len : {1, 4, 10, 13, 4096})
        for (size_t rows : {0, 1, 3, 8, 1000}) {
            std::vector<uint8_t> w(rows * len);
            for (auto& c : w) c = uint8_t(rng());
            std::vector<float> x(len);
            for (auto& v : x) v = std::uniform_real_distribution<float>(-1.f, 1.f)(rng);
            // Four extra elements hold 77 to reveal writes past the last row; with rows = 0 they
            // are the whole vector.
            std::vector<float> y(rows + 4, 77.f);
            fastInnerProductU8(y.data(), w.data(), x.data(), rows, len);
            for (size_t i = 0; i < rows; ++i) {
                double want = 0;
                for (size_t j = 0; j < len; ++j) want += double(w[i * len + j]) * x[j];
                // The tolerance scales with the largest code and the square root of the length:
                // len = 4096 allows about 0.163.
                ASSERT_NEAR(y[i], want, 1e-5 * 255 * std::sqrt(double(len)) + 1e-4)
                    << "len " << len << " rows " << rows << " row " << i;
            }
            for (size_t i = rows; i < y.size(); ++i) ASSERT_EQ(y[i], 77.f) << "written past the rows";
        }
}

TEST(FastInnerProductU8, ExtremeCodesSumExactly) {
    // 63 * 15874 is 1,000,062 products. The largest sum, 255 * 15874 = 4,047,870, is below 2^24.
    const size_t rows = 63, len = 15874;  // just past the parallel threshold; sums stay exact in float
    std::vector<uint8_t> w(rows * len);
    for (size_t i = 0; i < rows; ++i) std::fill(w.begin() + i * len, w.begin() + (i + 1) * len, i % 2 ? 255 : 0);
    const std::vector<float> x(len, 1.f);
    std::vector<float> y(rows);
    fastInnerProductU8(y.data(), w.data(), x.data(), rows, len);
    for (size_t i = 0; i < rows; ++i) EXPECT_EQ(y[i], i % 2 ? 255.f * len : 0.f) << i;
}

}  // namespace
}  // namespace velkora
