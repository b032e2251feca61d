/*
 * Each function moves a rest position by a fixed offset, or for the jaw a turn, weighted by a
 * smooth falloff around one feature. They share no state, so vertices can be moved in any order.
 */
#include "face_deformations.h"

#include <cmath>

#include "mannequin_shape.h"

namespace velkora::demo {

namespace {

using P = cv::Point3d;

// Falls to 1/e, about 0.37, at distance s; there is no factor 2 as in a standard deviation.
double gauss(const P& d, double s) { return std::exp(-d.dot(d) / (s * s)); }

cv::Point3f moved(const cv::Point3f& p, const P& d) {
    return cv::Point3f(float(p.x + d.x), float(p.y + d.y), float(p.z + d.z));
}

}  // namespace

cv::Point3f jawOpen(const cv::Point3f& v) {
    const P p(v.x, v.y, v.z), hinge(0, 1.585, -0.03);
    // Below the mouth line and in front of the ears, fading towards both.
    const double w = smoothstep(head::kMouthY + 0.004, head::kMouthY - 0.006, p.y) * smoothstep(-0.02, 0.04, p.z) *
                     (1 - smoothstep(1.47, 1.45, p.y));
    if (w <= 0) return v;
    // At full weight the turn is 0.2 radians, so a point 0.1 straight ahead of the hinge drops by
    // about 0.02.
    const double a = 0.2 * w, c = std::cos(a), s = std::sin(a);
    const P q = p - hinge;
    const P r(q.x, q.y * c - q.z * s, q.y * s + q.z * c);
    return moved(v, hinge + r - p);
}

cv::Point3f mouthSmile(const cv::Point3f& v) {
    const P p(v.x, v.y, v.z);
    const double side = p.x >= 0 ? 1 : -1;
    const double w = gauss(p - P(side * 0.026, head::kMouthY, 0.088), 0.012);
    return moved(v, P(side * 0.003, 0.004, -0.002) * w);
}

cv::Point3f browRaise(const cv::Point3f& v) {
    const P p(v.x, v.y, v.z);
    // Neither Gaussian looks at depth; the z factor keeps the back of the head still.
    const double w = std::exp(-std::pow((p.y - head::kBrowY) / 0.02, 2)) *
                     std::exp(-std::pow((std::fabs(p.x) - 0.033) / 0.035, 2)) * smoothstep(0.04, 0.07, p.z);
    return moved(v, P(0, 0.006, 0) * w);
}

cv::Point3f longNose(const cv::Point3f& v) {
    const P p(v.x, v.y, v.z);
    // About 0.03 from the centre the move falls below the 1e-4 that addShapeModification counts as
    // reshaped.
    return moved(v, P(0, -0.001, 0.006) * gauss(p - P(0, 1.578, 0.1225), 0.015));
}

}  // namespace velkora::demo
