#include "mannequin_shape.h"

#include <algorithm>
#include <cmath>

#include "head_shape.h"
#include "velkora/faces/face_alignment.h"

namespace velkora::demo {

namespace {

using P = cv::Point3d;

double length(const P& p) { return std::sqrt(p.dot(p)); }

// Polynomial smooth minimum: blends two distances over a band of width k.
double smoothMin(double a, double b, double k) {
    const double h = std::max(k - std::fabs(a - b), 0.0) / k;
    return std::min(a, b) - h * h * k * 0.25;
}

double smoothMax(double a, double b, double k) { return -smoothMin(-a, -b, k); }

double sphere(const P& p, const P& c, double r) { return length(p - c) - r; }

// A bound, not exact, but exact on the axes and close near the surface.
double ellipsoid(const P& p, const P& c, const P& r) {
    const P q = p - c;
    const P a(q.x / r.x, q.y / r.y, q.z / r.z), b(q.x / (r.x * r.x), q.y / (r.y * r.y), q.z / (r.z * r.z));
    const double k0 = length(a), k1 = length(b);
    if (k1 < 1e-12) return -std::min(r.x, std::min(r.y, r.z));
    return k0 * (k0 - 1.0) / k1;
}

// A capsule whose radius goes from ra at a to rb at b.
double roundCone(const P& p, const P& a, const P& b, double ra, double rb) {
    const P ba = b - a;
    const double l2 = ba.dot(ba), rr = ra - rb, a2 = l2 - rr * rr, il2 = 1.0 / l2;
    const P pa = p - a;
    const double y = pa.dot(ba), z = y - l2;
    const P w = pa * l2 - ba * y;
    const double x2 = w.dot(w), y2 = y * y * l2, z2 = z * z * l2;
    const double k = (rr > 0 ? 1.0 : rr < 0 ? -1.0 : 0.0) * rr * rr * x2;
    if ((z > 0 ? 1.0 : -1.0) * a2 * z2 > k) return std::sqrt(x2 + z2) * il2 - rb;
    if ((y > 0 ? 1.0 : -1.0) * a2 * y2 < k) return std::sqrt(x2 + y2) * il2 - ra;
    return (std::sqrt(x2 * a2 * il2) + y * rr) * il2 - ra;
}

// Keeps the distance and part of the nearer primitive before the blend.
struct Blend {
    double d = 1e9;
    double nearest = 1e9;
    BodyPart part = BodyPart::kTorso;
    void add(double other, double k, BodyPart otherPart) {
        if (other < nearest) {
            nearest = other;
            part = otherPart;
        }
        d = d > 1e8 ? other : smoothMin(d, other, k);
    }
};

P mirrored(const P& p) { return P(-p.x, p.y, p.z); }

// Features of the face, shared by the solid and the painting; q is the point mirrored
// onto the left side. The face is shaped like the canonical one at the size the head
// network's faces have, eyes at half the head's height: the fit onto a generated head
// scales and turns the body by the face.
double browDistance(const P& q) {
    return std::min(roundCone(q, P(0.013, 1.631, 0.084), P(0.034, 1.638, 0.084), 0.0045, 0.004),
                    roundCone(q, P(0.034, 1.638, 0.084), P(0.054, 1.633, 0.074), 0.004, 0.003));
}
double upperLip(const P& p) { return ellipsoid(p, P(0, 1.5505, 0.092), P(0.025, 0.0055, 0.009)); }
double lowerLip(const P& p) { return ellipsoid(p, P(0, 1.5365, 0.091), P(0.023, 0.0065, 0.010)); }
double mouthSlit(const P& q) { return roundCone(q, P(0.027, 1.5435, 0.092), P(0, 1.5435, 0.103), 0.0022, 0.003); }

double headDistance(const P& p) {
    double d = ellipsoid(p, P(0, 1.640, -0.012), P(0.076, 0.096, 0.098));                  // cranium
    d = smoothMin(d, ellipsoid(p, P(0, 1.585, 0.022), P(0.064, 0.085, 0.075)), 0.03);      // face
    d = smoothMin(d, ellipsoid(p, P(0, 1.540, 0.030), P(0.055, 0.045, 0.060)), 0.03);      // jaw
    d = smoothMin(d, sphere(p, P(0, 1.512, 0.068), 0.022), 0.02);                          // chin
    const P q(std::fabs(p.x), p.y, p.z);                                                   // left-right symmetric
    d = smoothMin(d, ellipsoid(q, P(0.077, 1.615, -0.008), P(0.012, 0.030, 0.020)), 0.01);  // ears
    d = smoothMax(d, -sphere(q, P(0.032, 1.610, 0.100), 0.024), 0.01);                     // eye sockets
    d = smoothMin(d, browDistance(q), 0.010);
    d = smoothMin(d, roundCone(p, P(0, 1.614, 0.087), P(0, 1.578, 0.112), 0.0055, 0.0105), 0.012);  // nose
    // Nostrils set back: the fit turns the body by how far they stand before the brows,
    // and a generated head's face is smooth.
    d = smoothMin(d, sphere(q, P(0.015, 1.572, 0.087), 0.009), 0.008);                              // alae
    d = smoothMin(d, upperLip(p), 0.008);
    d = smoothMin(d, lowerLip(p), 0.008);
    d = smoothMax(d, -mouthSlit(q), 0.002);
    d = std::min(d, sphere(q, head::kEyeLeft, head::kEyeRadius));  // eyeballs
    return d;
}

double footDistance(const P& p) {
    const double d = roundCone(p, P(0.100, 0.050, -0.040), P(0.106, 0.030, 0.160), 0.042, 0.030);
    return smoothMax(d, -p.y, 0.01);  // a flat sole
}

// One side's limbs, for a point mirrored onto the left side.
void addLeftLimbs(const P& p, Blend& blend, bool left) {
    auto part = [left](BodyPart l, BodyPart r) { return left ? l : r; };
    blend.add(roundCone(p, P(0.170, 1.405, -0.010), P(0.450, 1.405, -0.015), 0.050, 0.036), 0.04,
              part(BodyPart::kUpperArmLeft, BodyPart::kUpperArmRight));
    blend.add(roundCone(p, P(0.450, 1.405, -0.015), P(0.700, 1.405, -0.005), 0.036, 0.026), 0.02,
              part(BodyPart::kForeArmLeft, BodyPart::kForeArmRight));
    const double hand = smoothMin(ellipsoid(p, P(0.790, 1.400, 0.000), P(0.085, 0.022, 0.045)),
                                  roundCone(p, P(0.740, 1.395, 0.035), P(0.790, 1.395, 0.070), 0.012, 0.010), 0.012);
    blend.add(hand, 0.015, part(BodyPart::kHandLeft, BodyPart::kHandRight));
    blend.add(roundCone(p, P(0.085, 0.920, 0.000), P(0.095, 0.500, 0.005), 0.085, 0.055), 0.04,
              part(BodyPart::kThighLeft, BodyPart::kThighRight));
    const double shin = smoothMin(roundCone(p, P(0.095, 0.500, 0.005), P(0.100, 0.085, -0.020), 0.052, 0.034),
                                  ellipsoid(p, P(0.097, 0.330, -0.025), P(0.050, 0.110, 0.050)), 0.03);
    blend.add(shin, 0.03, part(BodyPart::kShinLeft, BodyPart::kShinRight));
    blend.add(footDistance(p), 0.03, part(BodyPart::kFootLeft, BodyPart::kFootRight));
}

}  // namespace

ShapeSample mannequinDistance(const P& p) {
    Blend blend;
    double torso = ellipsoid(p, P(0, 1.300, 0.000), P(0.150, 0.170, 0.105));                        // chest
    torso = smoothMin(torso, roundCone(p, P(-0.160, 1.400, -0.010), P(0.160, 1.400, -0.010), 0.060, 0.060),
                      0.06);                                                                        // shoulders
    torso = smoothMin(torso, ellipsoid(p, P(0, 1.100, 0.000), P(0.130, 0.140, 0.090)), 0.06);      // waist
    torso = smoothMin(torso, ellipsoid(p, P(0, 0.940, -0.005), P(0.160, 0.130, 0.105)), 0.06);     // pelvis
    const P q(std::fabs(p.x), p.y, p.z);
    torso = smoothMin(torso, sphere(q, P(0.065, 0.900, -0.050), 0.080), 0.04);                     // buttocks
    blend.add(torso, 0.06, BodyPart::kTorso);
    blend.add(roundCone(p, P(0, 1.420, -0.015), P(0, 1.560, -0.020), 0.058, 0.052), 0.03, BodyPart::kNeck);
    blend.add(headDistance(p), 0.03, BodyPart::kHead);
    // Each side is evaluated on its own mirror image so both sides are exactly alike.
    if (p.x >= 0)
        addLeftLimbs(p, blend, true);
    else
        addLeftLimbs(mirrored(p), blend, false);
    return {blend.d, blend.part};
}

double headAndNeckDistance(const P& p) {
    const double neck = roundCone(p, P(0, 1.300, -0.012), P(0, 1.560, -0.020), 0.060, 0.052);
    return smoothMin(neck, headDistance(p), 0.03);
}

P mannequinNormal(const P& p) {
    const double h = 2e-4;
    const P g(mannequinDistance(p + P(h, 0, 0)).distance - mannequinDistance(p - P(h, 0, 0)).distance,
              mannequinDistance(p + P(0, h, 0)).distance - mannequinDistance(p - P(0, h, 0)).distance,
              mannequinDistance(p + P(0, 0, h)).distance - mannequinDistance(p - P(0, 0, h)).distance);
    const double n = length(g);
    return n > 0 ? g * (1.0 / n) : P(0, 1, 0);
}

P projectToMannequin(const P& p) {
    P q = p;
    for (int i = 0; i < 4; ++i) {
        const double d = mannequinDistance(q).distance;
        if (std::fabs(d) < 1e-6) break;
        q -= mannequinNormal(q) * d;
    }
    return q;
}

SkinFeatures skinFeaturesAt(const P& p) {
    SkinFeatures f;
    const P q(std::fabs(p.x), p.y, p.z);
    if (q.y < 1.45 || q.z < 0.0) return f;
    f.brow = 1 - smoothstep(0.0015, 0.003, browDistance(q));
    f.lips = 1 - smoothstep(0.0005, 0.002, std::min(upperLip(p), lowerLip(p)));
    f.mouth = 1 - smoothstep(0.0005, 0.0015, mouthSlit(q));
    const P e = q - head::kEyeLeft;
    const double r = length(e);
    f.eyeball = 1 - smoothstep(head::kEyeRadius + 0.0004, head::kEyeRadius + 0.0012, r);
    // The eyes look straight ahead: the iris is a cap around +z.
    const double off = std::hypot(e.x, e.y) / head::kEyeRadius;
    const double front = e.z > 0 ? 1.0 : 0.0;
    f.iris = f.eyeball * front * (1 - smoothstep(0.40, 0.46, off));
    f.pupil = f.eyeball * front * (1 - smoothstep(0.15, 0.19, off));
    return f;
}

namespace {

// The outermost surface point on the ray from `outside` towards `inside`.
P firstHit(const P& outside, const P& inside) {
    const int steps = 400;
    P previous = outside;
    for (int i = 1; i <= steps; ++i) {
        const P current = outside + (inside - outside) * (double(i) / steps);
        if (mannequinDistance(current).distance < 0) {
            P a = previous, b = current;  // a outside, b inside
            for (int k = 0; k < 40; ++k) {
                const P m = (a + b) * 0.5;
                (mannequinDistance(m).distance < 0 ? b : a) = m;
            }
            return (a + b) * 0.5;
        }
        previous = current;
    }
    return inside;
}

// Seen from the front at (x, y).
P frontal(double x, double y) { return firstHit(P(x, y, 0.30), P(x, y, -0.05)); }

// On the head's outline at angle theta from the front (positive towards +x) and height y.
P sideways(double theta, double y) {
    const P axis(0, y, -0.01);
    const P out = axis + P(std::sin(theta), 0, std::cos(theta)) * 0.25;
    return firstHit(out, axis);
}

std::vector<P> buildPlaces(bool jawAsTextured) {
    std::vector<P> l(68);
    const double kPi = 3.14159265358979323846;
    const cv::Mat canonical = getCanonicalLandmarks(cv::Size(512, 512));
    for (int i = 0; i <= 16; ++i) {
        if (jawAsTextured && i != 8) {
            // Where the head's texture shows the aligned photo's jaw line: the photo is laid
            // into the unwrapping unchanged, so its outline lies nearer the front than a
            // head's, about 45 degrees round at the ears. The chin is where both agree.
            const P m = headFrameToMannequin(headFrontPoint(canonical.at<float>(i, 0), canonical.at<float>(i, 1)));
            l[i] = sideways(std::atan2(m.x, m.z + 0.01), m.y);
            continue;
        }
        // Jaw line: from the right ear at eye height down to the chin and up to the left ear.
        const double s = (i - 8) / 8.0;  // -1 right ear, 0 chin, +1 left ear
        const double theta = s * 78.0 * kPi / 180.0;
        const double y = 1.505 + (1.625 - 1.505) * std::pow(std::fabs(s), 1.6);
        l[i] = sideways(theta, y);
    }
    // Brows, outer right to inner right, then inner left to outer left.
    const double browX[5] = {-0.054, -0.045, -0.035, -0.025, -0.015};
    for (int i = 0; i < 5; ++i) {
        const double x = browX[i], y = 1.634 + 0.004 * std::sin(kPi * (x + 0.054) / 0.04);
        l[17 + i] = frontal(x, y);
        l[26 - i] = frontal(-x, y);
    }
    // Nose bridge down to the tip, then the nostril base from right to left.
    for (int i = 0; i < 4; ++i) l[27 + i] = frontal(0, 1.614 - i * 0.012);
    const double baseX[5] = {-0.016, -0.008, 0.0, 0.008, 0.016};
    for (int i = 0; i < 5; ++i) l[31 + i] = frontal(baseX[i], i == 2 ? 1.566 : 1.568);
    // Eyes: outer corner, two upper lid points, inner corner, two lower lid points.
    const double eyeX[6] = {-0.046, -0.037, -0.026, -0.018, -0.026, -0.037};
    const double eyeY[6] = {1.610, 1.616, 1.616, 1.610, 1.604, 1.604};
    for (int i = 0; i < 6; ++i) {
        l[36 + i] = frontal(eyeX[i], eyeY[i]);
        // The left eye runs inner corner first, mirrored.
        const int j = (3 - i + 6) % 6;
        l[42 + i] = frontal(-eyeX[j], eyeY[j]);
    }
    // Outer lips: right corner, upper lip to the left corner, lower lip back.
    const double outerX[12] = {-0.026, -0.017, -0.007, 0.0, 0.007, 0.017, 0.026, 0.017, 0.007, 0.0, -0.007, -0.017};
    const double outerY[12] = {1.5435, 1.549, 1.5545, 1.553, 1.5545, 1.549,
                               1.5435, 1.536, 1.532, 1.531, 1.532, 1.536};
    for (int i = 0; i < 12; ++i) l[48 + i] = frontal(outerX[i], outerY[i]);
    // Inner lips: right corner, upper inner line, left corner, lower inner line back.
    const double innerX[8] = {-0.022, -0.009, 0.0, 0.009, 0.022, 0.009, 0.0, -0.009};
    const double innerY[8] = {1.5435, 1.5455, 1.546, 1.5455, 1.5435, 1.5415, 1.541, 1.5415};
    for (int i = 0; i < 8; ++i) l[60 + i] = frontal(innerX[i], innerY[i]);
    return l;
}

}  // namespace

const std::vector<P>& faceLandmarkPlaces() {
    static const std::vector<P> places = buildPlaces(true);
    return places;
}

const std::vector<P>& anatomicalFaceLandmarkPlaces() {
    static const std::vector<P> places = buildPlaces(false);
    return places;
}

}  // namespace velkora::demo
