#include "head_shape.h"

#include <algorithm>
#include <cmath>

#include "mannequin_shape.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"

namespace velkora::demo {
namespace {
constexpr double kPi = 3.14159265358979323846;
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

cv::Point3d headFrameToMannequin(const cv::Point3d& h) {
    // The head is the mannequin's made larger about its eyes, so that the trained
    // landmark network's points on it give the fitted template its own size. Turned half
    // a turn about x: y and z flip. The eyes (mannequin y 1.61) lie at the aligned image's
    // eye row; the cylinder's axis 2.5 cm behind the mannequin's centre, where the
    // unwrapping's angles put the face's features and outline where an aligned photo
    // shows them. Behind the face the head is narrower than the mannequin's, ears
    // included, and above the eyes lower: a human's width and height.
    constexpr double kScale = 1.1;
    const cv::Point3d eyes(0, -0.020, -0.050);
    const cv::Point3d p = eyes + (h - eyes) * (1 / kScale);
    const double z = 0.025 - p.z, y = 1.590 - p.y, up = y - 1.610;
    const double narrower = 0.78 + 0.22 * smoothstep(-0.01, 0.04, z);
    return {p.x / narrower, up > 0 ? 1.610 + up / 0.86 : y, z};
}

namespace {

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

// The ray of a cell of an n x n grid over the geometry image.
void cellRay(int n, int i, int j, cv::Point3d& origin, cv::Point3d& direction) {
    const double cell = double(kGeometrySide) / n;
    const double row = (i + 0.5) * cell - 0.5, column = (j + 0.5) * cell - 0.5;
    const double theta = unwrappingColumnAngle(float(column), kGeometrySide);
    if (row < kHatRows - 0.5) {
        const double phi = std::min((row + 1) / kHatRows, 1.0) * kPi / 2;
        origin = kHatCentre;
        direction = {std::sin(theta) * std::sin(phi), -std::cos(phi), std::cos(theta) * std::sin(phi)};
    } else {
        const double y = std::max((row - kHatRows + 1) / kCylinderRows, 0.0) * (kBottomY - kTopY) + kTopY;
        origin = {kHatCentre.x, y, kHatCentre.z};
        direction = {std::sin(theta), 0, std::cos(theta)};
    }
}

// The hairline's height on the mannequin at an angle around the head from the front.
double hairlineAt(double degrees) {
    const double a = std::fabs(degrees);
    if (a <= 30) return 1.688;                                     // forehead
    if (a <= 75) return 1.688 + (1.650 - 1.688) * (a - 30) / 45;   // temples
    if (a <= 110) return 1.650;                                    // above the ears
    if (a <= 150) return 1.650 + (1.560 - 1.650) * (a - 110) / 40;  // behind the ears
    return 1.560;                                                  // nape
}

}  // namespace

cv::Mat baldHeadRadii(int n) {
    cv::Mat radii(n, n, CV_64F);
    parallelFor(cv::Range(0, n), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i)
            for (int j = 0; j < n; ++j) {
                cv::Point3d origin, direction;
                cellRay(n, i, j, origin, direction);
                radii.at<double>(i, j) = radiusAlong(origin, direction);
            }
    });
    return radii;
}

cv::Mat hairCap(const cv::Mat& radii) {
    VK_CHECK(radii.rows == radii.cols && radii.type() == CV_64F);
    const int n = radii.rows;
    cv::Mat cap(n, n, CV_64F);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            cv::Point3d origin, direction;
            cellRay(n, i, j, origin, direction);
            const cv::Point3d p = headFrameToMannequin(origin + direction * radii.at<double>(i, j));
            const double around = std::atan2(p.x, p.z + 0.01) * 180 / kPi;
            const double line = hairlineAt(around);
            // The ears stay bare.
            const cv::Point3d ear = cv::Point3d(std::fabs(p.x), p.y, p.z) - cv::Point3d(0.077, 1.615, -0.008);
            const double awayFromEar = smoothstep(0.03, 0.04, std::sqrt(ear.dot(ear)));
            cap.at<double>(i, j) = smoothstep(line, line + 0.012, p.y) * awayFromEar;
        }
    return cap;
}

}  // namespace velkora::demo
