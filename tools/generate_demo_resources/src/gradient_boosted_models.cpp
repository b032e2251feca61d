#include <cmath>

#include "mannequin_shape.h"
#include "network_resources.h"
#include "seeded_random.h"
#include "velkora/core/check.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/rotation_predictor.h"
#include "velkora/faces/xgboost_model_builders.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora::demo {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRotationSamples = 6000;
// Turns a training face through; wider than the range asked for, so its ends are not edges.
constexpr double kMaxTurn = 50.0;

using P = cv::Point3d;

// The mannequin's 68 points, and a second face: the canonical template's proportions
// at the mannequin's depths, so the model does not learn one face's shape.
std::vector<std::vector<P>> baseFaces() {
    const std::vector<P>& places = anatomicalFaceLandmarkPlaces();
    std::vector<cv::Point2f> front, canonical;
    for (const P& p : places) front.emplace_back(float(p.x), float(-p.y));
    const cv::Mat c = getCanonicalLandmarks(cv::Size(512, 512));
    for (int i = 0; i < 68; ++i) canonical.emplace_back(c.at<float>(i, 0), c.at<float>(i, 1));
    const cv::Mat T = estimateRigidTransform2d(cv::Mat(canonical), cv::Mat(front), false);
    const double* t = T.ptr<double>();
    std::vector<P> other(68);
    for (int i = 0; i < 68; ++i) {
        const cv::Point2f& q = canonical[size_t(i)];
        other[size_t(i)] = P(t[0] * q.x + t[1] * q.y + t[2], -(t[3] * q.x + t[4] * q.y + t[5]), places[size_t(i)].z);
    }
    return {places, other};
}

// One face of the family: proportions varied by feature, each point a little off
// as a detector places it.
std::vector<P> variedFace(const std::vector<P>& base, SeededRandom& r) {
    const P centre = head::kCenter;
    const double width = r.uniform(0.9, 1.1), length = r.uniform(0.9, 1.1), depth = r.uniform(0.88, 1.12);
    const double jaw = r.uniform(0.88, 1.12), nose = r.uniform(0.8, 1.2), eyes = r.uniform(0.92, 1.08);
    const double mouth = r.uniform(0.88, 1.12);
    std::vector<P> face(68);
    for (int i = 0; i < 68; ++i) {
        P q = base[size_t(i)] - centre;
        if (i <= 16) q.x *= jaw;
        if (i >= 27 && i <= 35) q.z = (q.z - 0.06) * nose + 0.06;
        if (i >= 36 && i <= 47) q.x *= eyes;
        if (i >= 48) q.x *= mouth;
        q = P(q.x * width, q.y * length, q.z * depth);
        face[size_t(i)] = q + P(r.uniform(-0.0015, 0.0015), r.uniform(-0.0015, 0.0015), r.uniform(-0.0015, 0.0015));
    }
    return face;
}

P rotated(const P& p, double yaw, double pitch, double roll) {
    // Yaw about y (positive turns the face towards its own left, +x), then pitch about x, roll about z.
    const P a(p.x * std::cos(yaw) + p.z * std::sin(yaw), p.y, -p.x * std::sin(yaw) + p.z * std::cos(yaw));
    const P b(a.x, a.y * std::cos(pitch) - a.z * std::sin(pitch), a.y * std::sin(pitch) + a.z * std::cos(pitch));
    return P(b.x * std::cos(roll) - b.y * std::sin(roll), b.x * std::sin(roll) + b.y * std::cos(roll), b.z);
}

}  // namespace

std::vector<cv::Point2f> turnedFaceLandmarks(const std::vector<cv::Point3d>& face, double yawDegrees,
                                             double pitchDegrees, double rollDegrees, double cameraDistance) {
    VK_CHECK_EQ(face.size(), 68u);
    VK_CHECK_GT(cameraDistance, 0.2);
    const double yaw = yawDegrees * kPi / 180, pitch = pitchDegrees * kPi / 180, roll = rollDegrees * kPi / 180;
    // A portrait camera in front of the face, image y down, the face about 300 pixels wide.
    const double focal = 2000.0 * cameraDistance;
    std::vector<cv::Point2f> image;
    for (const P& p : face) {
        const P q = rotated(p, yaw, pitch, roll);
        const double depth = cameraDistance - q.z;
        image.emplace_back(float(640 + focal * q.x / depth), float(480 - focal * q.y / depth));
    }
    return image;
}

std::vector<cv::Point3d> centredFaceLandmarkPlaces() {
    std::vector<cv::Point3d> face;
    for (const P& p : anatomicalFaceLandmarkPlaces()) face.push_back(p - head::kCenter);
    return face;
}

std::string rotationModel(const DemoOptions&) {
    const std::vector<std::vector<P>> bases = baseFaces();
    SeededRandom r(20270101);
    std::vector<float> rows, labels;
    rows.reserve(size_t(kRotationSamples) * 136);
    for (int i = 0; i < kRotationSamples; ++i) {
        const std::vector<P> face = variedFace(bases[size_t(i) % bases.size()], r);
        const double yaw = r.uniform(-kMaxTurn, kMaxTurn);
        const double pitch = r.uniform(-12, 12), roll = r.uniform(-20, 20), distance = r.uniform(0.4, 2.0);
        for (float f : rotationFeatures(turnedFaceLandmarks(face, yaw, pitch, roll, distance))) rows.push_back(f);
        labels.push_back(float(yaw));
    }
    return trainXgbModel(rows, 136, labels,
                         {{"max_depth", "5"}, {"eta", "0.2"}, {"tree_method", "hist"}, {"seed", "42"},
                          {"base_score", "0"}},
                         200);
}

}  // namespace velkora::demo
