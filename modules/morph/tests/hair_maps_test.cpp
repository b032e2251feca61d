#include "velkora/morph/hair_maps.h"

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
