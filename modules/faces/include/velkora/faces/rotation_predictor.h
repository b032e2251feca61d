#pragma once
// The head's turn about the vertical axis from its 68 landmarks: the landmarks are
// brought onto the 512 x 512 canonical template by a similarity and their 136
// coordinates go to one gradient-boosted ensemble (rotation_predictor/angle.model).

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/faces/booster_holder.h"

namespace velkora {

class RotationAnglePredictor {
public:
    // Creates the booster and loads its model from the process-wide store.
    RotationAnglePredictor();

    // Landmarks in any image's pixels; exactly 68 points, all finite.
    float predict(const std::vector<cv::Point2f>& landmarks) const;

private:
    BoosterHolder booster_;
};

// The features the model sees: x'0, y'0, ..., x'67, y'67 of the landmarks mapped by
// the least-squares similarity onto the 512 template.
std::vector<float> rotationFeatures(const std::vector<cv::Point2f>& landmarks);

}  // namespace velkora
