/*
 * Checks that the rotation features depend on the shape of a face and not on where, how large or
 * how tilted it lies, and that the predictor evaluates its model on them. Faces are made from the
 * 512-pixel template, moved by known similarities and compared before and after. Simple models
 * written into a fixture store give angles that can be computed by hand.
 */
#include "velkora/faces/rotation_predictor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "faces_test_support.h"
#include "velkora/faces/xgboost_model_builders.h"
#include "velkora/faces/face_alignment.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::FixtureStore;

const char kModel[] = "rotation_predictor/angle.model";

// Reads the 68x2 float matrix as 68 consecutive points, which relies on its rows lying in memory
// without gaps.
std::vector<cv::Point2f> templatePoints() {
    const cv::Mat t = getCanonicalLandmarks(cv::Size(512, 512));
    return std::vector<cv::Point2f>(t.ptr<cv::Point2f>(), t.ptr<cv::Point2f>() + 68);
}

// The template with its mouth shifted and its jaw widened: a face the similarity cannot
// turn into the template.
std::vector<cv::Point2f> distortedFace() {
    // The jaw is stretched by a fifth about the centre line x = 256, so x = 356 moves to 376.
    std::vector<cv::Point2f> p = templatePoints();
    for (int i = 0; i < 17; ++i) p[i].x += (p[i].x - 256.f) * 0.2f;
    for (int i = 48; i < 68; ++i) p[i] += cv::Point2f(9.f, -4.f);
    return p;
}

std::vector<cv::Point2f> bySimilarity(const std::vector<cv::Point2f>& points, double degrees, double scale,
                                      cv::Point2f shift) {
    // Rotates and scales about the origin, then shifts. With 90 degrees, scale 0.5 and no shift,
    // (100, 40) becomes (-20, 50).
    const double c = scale * std::cos(degrees * CV_PI / 180), s = scale * std::sin(degrees * CV_PI / 180);
    std::vector<cv::Point2f> out;
    for (const cv::Point2f& p : points)
        out.emplace_back(float(c * p.x - s * p.y + shift.x), float(s * p.x + c * p.y + shift.y));
    return out;
}

TEST(RotationFeatures, TemplateMapsToItselfAndSimilaritiesCancel) {
    const std::vector<cv::Point2f> t = templatePoints();
    const std::vector<float> own = rotationFeatures(t);
    ASSERT_EQ(own.size(), 136u);
    for (size_t i = 0; i < 68; ++i) {
        EXPECT_NEAR(own[2 * i], t[i].x, 1e-3) << i;
        EXPECT_NEAR(own[2 * i + 1], t[i].y, 1e-3) << i;
    }
    // The undistorted template would only show that a perfect fit works; this face keeps a
    // residual, which must also be the same after each similarity.
    const std::vector<cv::Point2f> face = distortedFace();
    const std::vector<float> reference = rotationFeatures(face);
    struct Case {
        double degrees, scale;
        cv::Point2f shift;
    } cases[] = {{0, 1, {-150, 40}}, {35, 1, {0, 0}}, {-170, 0.3, {900, 1200}}, {12, 4.5, {-3000, 25}}};
    for (const Case& c : cases) {
        const std::vector<float> f = rotationFeatures(bySimilarity(face, c.degrees, c.scale, c.shift));
        for (size_t i = 0; i < f.size(); ++i) ASSERT_NEAR(f[i], reference[i], 2e-3) << c.degrees << " deg, feature " << i;
    }
}

TEST(RotationAnglePredictor, AngleIgnoresPositionRotationAndScale) {
    FixtureStore store;
    // angle = 3 + x'0 - 0.5 y'67 + 0.25 x'30
    store.write(kModel, linearXgbModel(136, {{0, 1.f}, {135, -0.5f}, {60, 0.25f}}, 3.f, -1.f, 1.f));
    store.pack();
    const RotationAnglePredictor predictor;
    const std::vector<cv::Point2f> t = templatePoints();
    // The template maps to itself, so its own coordinates can stand in for the features.
    EXPECT_NEAR(predictor.predict(t), 3.f + t[0].x - 0.5f * t[67].y + 0.25f * t[30].x, 1e-2);
    const std::vector<cv::Point2f> face = distortedFace();
    const float angle = predictor.predict(face);
    EXPECT_NEAR(predictor.predict(bySimilarity(face, -25, 2.2, {310, -45})), angle, 1e-2);
    EXPECT_NEAR(predictor.predict(bySimilarity(face, 90, 0.5, {0, 0})), angle, 1e-2);
}

TEST(RotationAnglePredictor, BadLandmarksAndMissingModelFail) {
    {
        // The store is packed without the model, and the constructor alone must fail. The scope
        // ends this store before the next one is made.
        FixtureStore store;
        store.write("rotation_predictor/other.model", constantXgbModel(1.f, 136));
        store.pack();
        EXPECT_NE(checkMessage([] { RotationAnglePredictor predictor; }).find("Check failed: modelResource->good() "),
                  std::string::npos);
    }
    FixtureStore store;
    store.write(kModel, constantXgbModel(7.f, 136));
    store.pack();
    const RotationAnglePredictor predictor;
    // A constant model answers 7 for a valid face, so the failures below come from the landmarks
    // and not from the model.
    EXPECT_FLOAT_EQ(predictor.predict(templatePoints()), 7.f);
    std::vector<cv::Point2f> short67 = templatePoints();
    short67.pop_back();
    std::vector<cv::Point2f> withNan = templatePoints();
    // One bad coordinate is enough, and the message must give the index of its landmark.
    withNan[40].y = std::nanf("");
    struct Case {
        std::vector<cv::Point2f> points;
        const char* expected;
    } cases[] = {
        {short67, "Check failed: srcNumberOfPoints == dstNumberOfPoints (67 vs. 68) "},
        {withNan, "landmark 40 is not finite"},
    };
    for (const Case& c : cases) {
        const std::string message = checkMessage([&] { predictor.predict(c.points); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace velkora
