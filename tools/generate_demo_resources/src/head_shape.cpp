#include "head_shape.h"

#include <algorithm>
#include <cmath>

#include "mannequin_shape.h"
#include "velkora/core/parallel.h"

namespace velkora::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kGeometrySide = 256, kHatRows = 50, kCylinderRows = 206;
constexpr double kTopY = -0.1, kBottomY = 0.25;
const cv::Point3d kHatCentre(0, -0.1, 0.05);

// The distance from `origin` along `direction` to the outermost surface of the head.
double radiusAlong(const cv::Point3d& origin, const cv::Point3d& direction) {
    const double far = 0.25;
    const int steps = 250;
    double outside = far;
    for (int i = 1; i <= steps; ++i) {
        const double t = far * (1.0 - double(i) / steps);
        if (headAndNeckDistance(headFrameToMannequin(origin + direction * t)) < 0) {
            double inside = t;
            for (int k = 0; k < 40; ++k) {
                const double m = 0.5 * (inside + outside);
                (headAndNeckDistance(headFrameToMannequin(origin + direction * m)) < 0 ? inside : outside) = m;
            }
            return 0.5 * (inside + outside);
        }
        outside = t;
    }
    return 0.0;
}

}  // namespace

float unwrappingColumnAngle(float column, int width) {
    const int b = width * 190 / 512;
    const float c = float(width) * 209.0f / 512.0f;
    double e;
    if (column <= float(b))
        e = c * column / float(b);
    else if (column >= float(width - b - 1))
        e = (1.0 - c / b) * (width - 1) + c * column / b;
    else
        e = (width - 1 - 2.0 * c) * (column - b) / (width - 2.0 * b - 1) + c;
    return float(-2.0 * kPi * e / width);
}

cv::Point3d headFrameToMannequin(const cv::Point3d& p) {
    // Turned half a turn about x: y and z flip. The eyes (mannequin y 1.61) lie at the
    // aligned image's eye row; the cylinder's axis 2.5 cm behind the mannequin's centre,
    // where the unwrapping's angles put the face's features and outline where an aligned
    // photo shows them. Behind the face the head is a little narrower than the
    // mannequin's, ears included, and above the eyes a little lower: a human's width
    // and height.
    const double z = 0.025 - p.z;
    const double narrower = 0.92 + 0.08 * smoothstep(-0.01, 0.04, z);
    const double up = -0.02 - p.y;
    return {p.x / narrower, 1.610 + (up > 0 ? up / 0.93 : up), z};
}

cv::Mat baldHeadRadii(int n) {
    cv::Mat radii(n, n, CV_64F);
    const double cell = double(kGeometrySide) / n;
    parallelFor(cv::Range(0, n), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i)
            for (int j = 0; j < n; ++j) {
                const double row = (i + 0.5) * cell - 0.5, column = (j + 0.5) * cell - 0.5;
                const double theta = unwrappingColumnAngle(float(column), kGeometrySide);
                cv::Point3d origin, direction;
                if (row < kHatRows - 0.5) {
                    const double phi = std::min((row + 1) / kHatRows, 1.0) * kPi / 2;
                    origin = kHatCentre;
                    direction = {std::sin(theta) * std::sin(phi), -std::cos(phi), std::cos(theta) * std::sin(phi)};
                } else {
                    const double y = std::max((row - kHatRows + 1) / kCylinderRows, 0.0) * (kBottomY - kTopY) + kTopY;
                    origin = {kHatCentre.x, y, kHatCentre.z};
                    direction = {std::sin(theta), 0, std::cos(theta)};
                }
                radii.at<double>(i, j) = radiusAlong(origin, direction);
            }
    });
    return radii;
}

}  // namespace velkora::demo
