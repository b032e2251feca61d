/*
 * Predicts a rotation angle from face landmarks with a gradient-boosted tree model. predict checks
 * the points, rotationFeatures aligns and flattens them, and the model sees them as a single row.
 */
#include "velkora/faces/rotation_predictor.h"

#include <cmath>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/point_set_geometry.h"
#include "xgboost_calls.h"

namespace velkora {

// Fits a transform from the landmarks to the canonical ones in a 512x512 frame and returns the
// moved points as x, y, x, y, so 68 points make 136 features.
std::vector<float> rotationFeatures(const std::vector<cv::Point2f>& landmarks) {
    const cv::Mat canonical = getCanonicalLandmarks(cv::Size(512, 512));
    const cv::Mat T = estimateRigidTransform2d(cv::Mat(landmarks), canonical.reshape(2), false);
    std::vector<float> features;
    features.reserve(2 * landmarks.size());
    // Reads the 2x3 matrix as six doubles in row order: the first three give x, the last three y.
    const double* t = T.ptr<double>();
    for (const cv::Point2f& p : landmarks) {
        features.push_back(float(t[0] * p.x + t[1] * p.y + t[2]));
        features.push_back(float(t[3] * p.x + t[4] * p.y + t[5]));
    }
    return features;
}

RotationAnglePredictor::RotationAnglePredictor() {
    namespace names = resource_names::rotation_predictor;
    booster_.loadFromResource(joinPath(names::kFolder, names::kModel));
}

float RotationAnglePredictor::predict(const std::vector<cv::Point2f>& points) const {
    using xgb::XGBoosterPredict;
    // The library would take a NaN as a missing value and predict silently.
    for (size_t i = 0; i < points.size(); ++i)
        VK_CHECK(std::isfinite(points[i].x) && std::isfinite(points[i].y)) << "landmark " << i << " is not finite";
    const std::vector<float> landmarks = rotationFeatures(points);
    const int inputsCount = 1, featuresCount = int(landmarks.size());
    BoosterHandle booster = booster_.handle();
    DMatrixHandle inputHandler = nullptr;
    xgb::MatrixGuard guard(inputHandler);
    VK_CHECK(XGDMatrixCreateFromMat(landmarks.data(), inputsCount, featuresCount, 0, &inputHandler) == 0)
        << xgboostLastError();
    bst_ulong predictionLen = 0;
    const float* predictedAngle = nullptr;
    VK_CHECK(XGBoosterPredict(booster, inputHandler, 0, 0, &predictionLen, &predictedAngle) == 0)
        << xgboostLastError();
    // One row must give exactly one value; a model with several outputs per row stops here.
    VK_CHECK_EQ(int(predictionLen), inputsCount);
    // The result buffer belongs to the library, so the value is copied out before the matrix is
    // freed.
    const float angle = predictedAngle[0];
    // The matrix is freed by hand so that the return code can be checked; dismissing the guard
    // first prevents a second free.
    guard.dismiss();
    VK_CHECK(XGDMatrixFree(inputHandler) == 0) << xgboostLastError();
    return angle;
}

}  // namespace velkora
