#include "head_shape.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mannequin_shape.h"
#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/faces/face_alignment.h"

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
    const double narrower = 0.76 + 0.24 * smoothstep(-0.01, 0.04, z);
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

// The face's front is shaped so that, seen by the landmark camera in front of the head
// (0.4 m before the axis), the photo pasted unchanged into the unwrapping keeps its
// proportions: a texture column lies as far beside the middle as a row lies below
// another, so the face search finds on the head the points it finds on the photo. Only
// the profile (the middle column) is free: the nose stands out as a narrow ridge, and
// beside its root the eyes lie a little deeper. Outside the face's outline the head
// keeps its own shape.
constexpr double kCameraDistance = 0.4;
// The face's distance from the axis, where a row step and a column step look the same.
constexpr double kFaceRadius = 0.093;
// The nose: the share of the profile it keeps, and its half width (degrees).
constexpr double kRidgeHeight = 0.5, kRidgeDegrees = 9.0;
// On a face turned past the rotation threshold the aligned photo's nose lies up to this
// far beside the middle (degrees), to either side: the turned head's ridge is flat that
// far, so that the nose the face search finds there stands out as far.
constexpr double kTurnedNoseDegrees = 8.0;
// The eye sockets beside the nose's root: depth (meters), half width (degrees) about the
// inner eye corners and half height (meters) about the eye line.
constexpr double kSocketDepth = 0.016, kSocketDegrees = 5.0, kSocketHeight = 0.012;
// The column straight ahead, where the middle segment of the unwrapping is at -pi.
constexpr double kMiddleColumn = 95 + 23.5 * 65.0 / 46.0;

// How far round from the front a column of the geometry image lies, in degrees.
double degreesFromFront(double column) {
    return std::fabs(unwrappingColumnAngle(float(column), kGeometrySide) * 180 / kPi + 180);
}

// The height (y) of a row of the geometry image's cylinder.
double cylinderHeight(double row) { return (row - kHatRows + 1) / kCylinderRows * (kBottomY - kTopY) + kTopY; }

// Straight ahead the formula is 0 / 0: there the radius one column aside is taken.
double frontRadius(double column) {
    if (std::fabs(column - kMiddleColumn) < 1e-6) column = kMiddleColumn + 1.0;
    const double rowStep = (kBottomY - kTopY) / kCylinderRows;
    const double theta = unwrappingColumnAngle(float(column), kGeometrySide);
    const double a = (column - kMiddleColumn) * rowStep;
    const double depth = kCameraDistance + kHatCentre.z - kFaceRadius;
    return a * (kCameraDistance + kHatCentre.z) / (depth * std::sin(theta) - a * std::cos(theta));
}

// The face's outline in the head frame: for each height (y, from the jaw line's ends at
// the ears down to the chin), the angle from the front that the jaw line reaches (degrees).
struct FaceOutline {
    std::vector<cv::Point2d> knots;
    double chinY() const { return knots.back().x; }
    double at(double height) const { return piecewiseLinear(knots, height); }
};

// A texel coordinate of the 512 x 512 texture in geometry pixels: two texels per pixel,
// centres on centres.
double textureToGeometry(double t) { return (t + 0.5) / 2 - 0.5; }
double textureToHeight(double y) { return cylinderHeight(textureToGeometry(y)); }

FaceOutline faceOutline() {
    // The aligned photo is laid into the texture unchanged, at two texels per geometry
    // pixel: the canonical jaw line is where every aligned photo has its jaw.
    const cv::Mat canonical = getCanonicalLandmarks(cv::Size(512, 512));
    FaceOutline o;
    for (int k = 0; k <= 8; ++k) {
        double y = 0, degrees = 0;
        for (int side : {k, 16 - k}) {
            y += 0.5 * textureToHeight(canonical.at<float>(side, 1));
            degrees += 0.5 * degreesFromFront(textureToGeometry(canonical.at<float>(side, 0)));
        }
        o.knots.emplace_back(y, degrees);
    }
    return o;
}

// Where the aligned photo's eyes lie: the eye line's height, and the inner corners' angle
// from the front (degrees).
struct EyePlaces {
    double y, innerDegrees;
};
EyePlaces eyePlaces() {
    const cv::Mat canonical = getCanonicalLandmarks(cv::Size(512, 512));
    double y = 0;
    for (int k = 36; k < 48; ++k) y += textureToHeight(canonical.at<float>(k, 1)) / 12;
    double inner = 0;
    for (int k : {39, 42}) inner += 0.5 * degreesFromFront(textureToGeometry(canonical.at<float>(k, 0)));
    return {y, inner};
}

void flattenFront(int n, bool turned, cv::Mat& radii) {
    const double cell = double(kGeometrySide) / n;
    const FaceOutline outline = faceOutline();
    const EyePlaces eyes = eyePlaces();
    // The radius just beside the middle, where the profile's ridge stands on.
    const double base = frontRadius(kMiddleColumn);
    for (int i = 0; i < n; ++i) {
        const double row = (i + 0.5) * cell - 0.5;
        if (row < kHatRows - 0.5) continue;
        const double y = cylinderHeight(row);
        const double down = smoothstep(-0.1, -0.085, y) * (1 - smoothstep(outline.chinY(), outline.chinY() + 0.015, y));
        const double reach = outline.at(y);
        // The profile: the head's own middle column.
        const double profile = 0.5 * (radii.at<double>(i, n / 2 - 1) + radii.at<double>(i, n / 2));
        for (int j = 0; j < n; ++j) {
            const double column = (j + 0.5) * cell - 0.5;
            const double degrees = degreesFromFront(column);
            const double w = down * (1 - smoothstep(reach, reach + 15, degrees));
            if (w <= 0) continue;
            const double aside = turned ? std::max(0.0, degrees - kTurnedNoseDegrees) : degrees;
            const double across = std::max(0.0, 1 - std::pow(aside / kRidgeDegrees, 2));
            const double ridge = std::max(0.0, profile - base) * kRidgeHeight * across * across;
            const double beside = std::max(0.0, 1 - std::pow((degrees - eyes.innerDegrees) / kSocketDegrees, 2));
            const double level = std::max(0.0, 1 - std::pow((y - eyes.y) / kSocketHeight, 2));
            const double socket = kSocketDepth * beside * beside * level * level;
            double& r = radii.at<double>(i, j);
            r = (1 - w) * r + w * (frontRadius(column) + ridge - socket);
        }
    }
}

}  // namespace

cv::Point3d headFrontPoint(float x, float y) {
    // The front without the nose and the eye sockets.
    const double column = textureToGeometry(x);
    const double theta = unwrappingColumnAngle(float(column), kGeometrySide);
    const double r = frontRadius(column);
    return {kHatCentre.x + r * std::sin(theta), textureToHeight(y), kHatCentre.z + r * std::cos(theta)};
}

cv::Mat baldHeadRadii(int n, bool turned) {
    cv::Mat radii(n, n, CV_64F);
    parallelFor(cv::Range(0, n), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i)
            for (int j = 0; j < n; ++j) {
                cv::Point3d origin, direction;
                cellRay(n, i, j, origin, direction);
                radii.at<double>(i, j) = radiusAlong(origin, direction);
            }
    });
    flattenFront(n, turned, radii);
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
