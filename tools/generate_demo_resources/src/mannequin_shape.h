#pragma once
// The mannequin as an implicit solid: a smooth union of rounded limbs, torso and a head
// with brows, eye sockets and eyeballs, nose, lips and chin. Meters, y up, feet on y = 0,
// facing +z, the mannequin's left at +x, arms out to the sides.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/demo_resources/mannequin.h"

namespace velkora::demo {

// The primitive group nearest to a point; charts and skinning follow it.
enum class BodyPart : std::uint8_t {
    kHead,
    kNeck,
    kTorso,
    kUpperArmLeft,
    kForeArmLeft,
    kHandLeft,
    kUpperArmRight,
    kForeArmRight,
    kHandRight,
    kThighLeft,
    kShinLeft,
    kFootLeft,
    kThighRight,
    kShinRight,
    kFootRight,
};

struct ShapeSample {
    double distance;  // negative inside; close to the Euclidean distance near the surface
    BodyPart part;
};

ShapeSample mannequinDistance(const cv::Point3d& p);

// The head and the neck alone, the neck running on down to the chest's height: the
// average head the head network predicts.
double headAndNeckDistance(const cv::Point3d& p);

// Central differences of the distance, unit length.
cv::Point3d mannequinNormal(const cv::Point3d& p);

// The surface point reached from `p` by a few Newton steps along the gradient.
cv::Point3d projectToMannequin(const cv::Point3d& p);

// 0 below a, 1 above b, a smooth cubic between.
inline double smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The polyline through `knots` (x ascending) at x, held at its end values outside.
inline double piecewiseLinear(const std::vector<cv::Point2d>& knots, double x) {
    if (x <= knots.front().x) return knots.front().y;
    for (size_t k = 1; k < knots.size(); ++k)
        if (x <= knots[k].x)
            return knots[k - 1].y + (knots[k].y - knots[k - 1].y) * (x - knots[k - 1].x) / (knots[k].x - knots[k - 1].x);
    return knots.back().y;
}

// How strongly a surface point shows a facial feature, each in [0, 1].
struct SkinFeatures {
    double lips = 0, brow = 0, mouth = 0;  // mouth: the line between the lips
    double eyeball = 0, iris = 0, pupil = 0;
};
SkinFeatures skinFeaturesAt(const cv::Point3d& p);

// Fixed points of the head used by the charts, the rig and the library assets.
namespace head {
inline const cv::Point3d kCenter(0.0, 1.60, 0.0);
inline const cv::Point3d kEyeLeft(0.032, 1.610, 0.070), kEyeRight(-0.032, 1.610, 0.070);
inline constexpr double kEyeRadius = 0.0125;
inline constexpr double kChinY = 1.49, kCrownY = 1.736, kBrowY = 1.634, kMouthY = 1.543;
}  // namespace head

}  // namespace velkora::demo
