#include "velkora/morph/hair_maps.h"

#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include "velkora/core/check.h"

namespace velkora {
namespace {

TEST(HairMaps, BaldMapWithoutFullHairIsTheLiftedScalp) {
    cv::Mat bald(6, 8, CV_32FC1), mask(6, 8, CV_32FC1), hair(6, 8, CV_32FC1, cv::Scalar(5.f));
    cv::RNG(1).fill(bald, cv::RNG::UNIFORM, 0.f, 1.f);
    cv::RNG(2).fill(mask, cv::RNG::UNIFORM, -0.5f, 0.999f);
    cv::Mat expect = bald + 0.001f * cv::max(cv::min(mask, 1.f), 0.f);
    computeBaldMap(bald, hair, mask);
    EXPECT_LT(cv::norm(hair, expect, cv::NORM_INF), 1e-7);
}

TEST(HairMaps, SolvedRegionKeepsTheHairShapeAndWraps) {
    // Full hair in columns 0..2 of a 6 x 10 map, 2 above a flat scalp of 0; the region
    // touches column 0, so column 9 is its left border.
    cv::Mat bald = cv::Mat::zeros(6, 10, CV_32FC1), mask = cv::Mat::zeros(6, 10, CV_32FC1);
    cv::Mat hair(6, 10, CV_32FC1, cv::Scalar(2.f));
    mask.colRange(0, 3).setTo(1.f);
    computeBaldMap(bald, hair, mask);
    // Border offsets are about -2: the region drops onto the scalp, its shape flat.
    EXPECT_NEAR(hair.at<float>(3, 1), 0.001f, 0.05f);
    EXPECT_NEAR(hair.at<float>(3, 0), hair.at<float>(3, 2), 1e-3);  // symmetric through the wrap
    EXPECT_FLOAT_EQ(hair.at<float>(3, 5), 0.f);

    // A full-hair texel below the lifted scalp is not solved.
    cv::Mat low(1, 3, CV_32FC1, cv::Scalar(-1.f)), scalp = cv::Mat::zeros(1, 3, CV_32FC1);
    cv::Mat full(1, 3, CV_32FC1, cv::Scalar(1.f));
    computeBaldMap(scalp, low, full);
    EXPECT_FLOAT_EQ(low.at<float>(0, 1), 0.001f);

    cv::Mat wrongType(6, 10, CV_8UC1);
    EXPECT_THROW(computeBaldMap(bald, hair, wrongType), CheckFailure);
}

// The correction by a sparse factorisation of the map's whole system, in double.
cv::Mat smoothedBySparseSolve(const cv::Mat& m) {
    const int W = m.cols, H = m.rows;
    std::vector<Eigen::Triplet<double>> triplets;
    Eigen::VectorXd b(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int g = y * W + x;
            double diagonal = 0.001;
            auto link = [&](int nx, int ny) {
                if (ny * W + nx == g) return;
                triplets.emplace_back(g, ny * W + nx, -1.0);
                diagonal += 1.0;
            };
            link(x == 0 ? W - 1 : x - 1, y);
            link(x == W - 1 ? 0 : x + 1, y);
            if (y > 0) link(x, y - 1);
            if (y + 1 < H) link(x, y + 1);
            triplets.emplace_back(g, g, diagonal);
            b[g] = 0.001 * std::min(1.0 - double(m.at<float>(y, x)), 0.0);
        }
    Eigen::SparseMatrix<double> A(W * H, W * H);
    A.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::VectorXd c = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>(A).solve(b);
    cv::Mat out = m.clone();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) out.at<float>(y, x) += float(c[y * W + x]);
    return out;
}

TEST(HairMaps, MultipliersMatchASparseSolveOfTheirSystem) {
    // One row, one column, two columns (left and right neighbour coincide), odd widths.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(5, 1), cv::Size(1, 4), cv::Size(2, 3), cv::Size(9, 7),
                                cv::Size(16, 12)}) {
        cv::Mat m(size, CV_32FC1);
        cv::RNG(size.area()).fill(m, cv::RNG::UNIFORM, 0.5f, 3.f);
        const cv::Mat expected = smoothedBySparseSolve(m);
        smoothHairMultipliers(m);
        EXPECT_LT(cv::norm(m, expected, cv::NORM_INF), 1e-6) << size;
    }
}

TEST(HairMaps, MultipliersAboveOneArePulledDown) {
    cv::Mat m(8, 8, CV_32FC1, cv::Scalar(0.7f));
    const cv::Mat unchanged = m.clone();
    smoothHairMultipliers(m);
    EXPECT_EQ(cv::norm(m, unchanged, cv::NORM_INF), 0.0);
    m.at<float>(4, 4) = 3.f;
    smoothHairMultipliers(m);
    EXPECT_LT(m.at<float>(4, 4), 3.f);
    EXPECT_LT(m.at<float>(4, 5), 0.7f);  // the correction spreads
    cv::Mat empty;
    smoothHairMultipliers(empty);
    cv::Mat wrong(2, 2, CV_64FC1);
    EXPECT_THROW(smoothHairMultipliers(wrong), CheckFailure);
}

}  // namespace
}  // namespace velkora
