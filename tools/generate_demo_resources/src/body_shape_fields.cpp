#include "body_shape_fields.h"

#include <cmath>

#include "mannequin_shape.h"
#include "velkora/core/check.h"

namespace velkora::demo {

namespace {

using P = cv::Point3d;

bool isArm(BodyPart p) {
    return p == BodyPart::kUpperArmLeft || p == BodyPart::kForeArmLeft || p == BodyPart::kHandLeft ||
           p == BodyPart::kUpperArmRight || p == BodyPart::kForeArmRight || p == BodyPart::kHandRight;
}

bool isLeg(BodyPart p) {
    return p == BodyPart::kThighLeft || p == BodyPart::kShinLeft || p == BodyPart::kFootLeft ||
           p == BodyPart::kThighRight || p == BodyPart::kShinRight || p == BodyPart::kFootRight;
}

// Feet keep their size: the female rest pose turns them down, and longer feet would
// lift her further.
double footFade(const P& p, BodyPart part) { return isLeg(part) ? smoothstep(0.05, 0.16, p.y) : 1.0; }

double gauss(double x, double s) { return std::exp(-(x * x) / (s * s)); }

// From the limb's axis out to the point, for the radial fields of arms and legs.
P limbRadial(const P& p, BodyPart part) {
    const double side = p.x >= 0 ? 1 : -1;
    if (isArm(part)) return P(0, p.y - 1.405, p.z + 0.01);
    if (isLeg(part)) {
        const double axisX = side * (0.09 + 0.01 * (1 - std::min(1.0, std::max(0.0, p.y / 0.9))));
        return P(p.x - axisX, 0, p.z);
    }
    return P(0, 0, 0);
}

// The weight a limb field has: none where the limb joins the torso, full beyond.
double limbWeight(const P& p, BodyPart part) {
    if (isArm(part)) return smoothstep(0.17, 0.26, std::fabs(p.x));
    if (isLeg(part)) return 1 - smoothstep(0.78, 0.90, p.y);
    return 0;
}

// 0 over the head, the neck and the tops of the shoulders, which the model transform
// fits to the generated head: a body's build stops below them, so heavier bodies are
// not drawn in there to the head's neck.
double belowHeadFit(const P& p) {
    return 1 - smoothstep(1.33, 1.40, p.y) * (1 - smoothstep(0.20, 0.26, std::fabs(p.x)));
}

P shapeOf(int i, const P& p, BodyPart part) {
    const double ax = std::fabs(p.x), side = p.x >= 0 ? 1 : -1;
    const bool head = part == BodyPart::kHead;
    switch (i) {
        case 0: {  // height: everything stretched up to the shoulders, neck and head carried along,
                   // the arms raised with the shoulders and as much longer
            const double r = 0.03 / 1.40, arm = isArm(part) ? smoothstep(0.17, 0.26, ax) : 0.0;
            const P trunk(0, r * std::min(p.y, 1.40), 0), limb(side * r * (ax - 0.17), r * 1.40, 0);
            return trunk * (1 - arm) + limb * arm;
        }
        case 1: {  // girth: the torso out from the spine, the limbs from their axes
            if (head) return P(0, 0, 0);
            const double neck = 1 - smoothstep(1.40, 1.48, p.y), limb = limbWeight(p, part);
            return (P(p.x, 0, p.z) * (0.12 * neck * (1 - limb)) + limbRadial(p, part) * (0.10 * limb)) *
                   footFade(p, part);
        }
        case 2: {  // shoulders: the shoulder line and the arms out to the sides
            if (isArm(part)) return P(side * 0.03, 0, 0);
            if (head || isLeg(part)) return P(0, 0, 0);
            return P(side * 0.03 * smoothstep(1.25, 1.38, p.y) * smoothstep(0.04, 0.16, ax), 0, 0);
        }
        case 3:  // hips
            if (head || isArm(part)) return P(0, 0, 0);
            return P(0.03 * std::max(-1.0, std::min(1.0, p.x / 0.16)) * gauss(p.y - 0.93, 0.14), 0, 0);
        case 4: {  // bust
            if (part != BodyPart::kTorso) return P(0, 0, 0);
            const double bump = gauss(ax - 0.085, 0.05) * gauss(p.y - 1.27, 0.05) * smoothstep(0.0, 0.06, p.z);
            return P(0, -0.004 * bump, 0.025 * bump);
        }
        case 5: {  // belly
            if (part != BodyPart::kTorso) return P(0, 0, 0);
            return P(0, 0, 0.03 * gauss(p.y - 1.08, 0.09) * gauss(p.x, 0.12) * smoothstep(-0.02, 0.05, p.z));
        }
        case 6:  // chest: the trunk out from the spine around the chest
            if (part != BodyPart::kTorso) return P(0, 0, 0);
            return P(p.x, 0, p.z) * (0.12 * gauss(p.y - 1.25, 0.09));
        case 7:  // leg length: the legs stretched, all above them raised
            return P(0, 0.04 * std::min(p.y, 0.9) / 0.9, 0);
        case 8: {  // waist: drawn in at the waist
            if (part != BodyPart::kTorso) return P(0, 0, 0);
            return P(p.x, 0, p.z) * (-0.15 * gauss(p.y - 1.10, 0.08));
        }
        case 9:  // limbs: arms and legs thicker
            return limbRadial(p, part) * (0.12 * limbWeight(p, part) * footFade(p, part));
    }
    return P(0, 0, 0);
}

P field(int i, const P& p, BodyPart part) {
    // Height and leg length only lift what is above them.
    if (i == kHeightField || i == kLegLengthField) return shapeOf(i, p, part);
    return shapeOf(i, p, part) * belowHeadFit(p);
}

}  // namespace

std::vector<cv::Point3f> shapeField(int i, const std::vector<cv::Point3f>& vertices,
                                    const std::vector<std::uint8_t>& parts) {
    VK_CHECK(i >= 0 && i < kShapeFieldCount);
    VK_CHECK_EQ(vertices.size(), parts.size());
    std::vector<cv::Point3f> d(vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
        const P f = field(i, P(vertices[v].x, vertices[v].y, vertices[v].z), static_cast<BodyPart>(parts[v]));
        d[v] = cv::Point3f(float(f.x), float(f.y), float(f.z));
    }
    return d;
}

const ShapeCoefficients& femaleShape() {
    static const ShapeCoefficients c = {-0.6f, 0.f, -0.7f, 0.9f, 1.f, 0.f, 0.f, -0.4f, 0.8f, -0.3f};
    return c;
}

const ShapeCoefficients& maleShape() {
    static const ShapeCoefficients c = {0.4f, 0.2f, 0.8f, -0.3f, 0.f, 0.f, 0.3f, 0.3f, 0.f, 0.5f};
    return c;
}

const ShapeCoefficients& athleticShape() {
    static const ShapeCoefficients c = {0.2f, -0.2f, 1.0f, -0.2f, 0.f, -0.5f, 0.5f, 0.2f, 0.6f, 0.9f};
    return c;
}

std::vector<cv::Point3f> shapedVertices(const ShapeCoefficients& coefficients, const std::vector<cv::Point3f>& vertices,
                                        const std::vector<std::uint8_t>& parts) {
    VK_CHECK_EQ(vertices.size(), parts.size());
    // A shape narrower than the rest mannequin over the head fit keeps it there; a wider
    // one stops below it, as the generated head's neck would draw it in.
    std::vector<cv::Point3f> out = vertices;
    for (int i = 0; i < kShapeFieldCount; ++i) {
        if (coefficients[i] == 0.f) continue;
        for (size_t v = 0; v < out.size(); ++v) {
            const P p(vertices[v].x, vertices[v].y, vertices[v].z);
            const BodyPart part = static_cast<BodyPart>(parts[v]);
            const P f = coefficients[i] > 0.f ? field(i, p, part) : shapeOf(i, p, part);
            out[v] += cv::Point3f(float(f.x), float(f.y), float(f.z)) * coefficients[i];
        }
    }
    return out;
}

}  // namespace velkora::demo
