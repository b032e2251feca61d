// haircuts: two library haircuts modelled as shells over the rest mannequin's scalp: a
// short crop fitted through the haircut template, and a longer bob that carries the
// body it was made on and is fitted by local frames.

#include <cmath>

#include "atlas_layout.h"
#include "body_context.h"
#include "mannequin_shape.h"
#include "resource_bytes.h"
#include "shell_mesh.h"
#include "velkora/core/resource_names.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {

namespace {

namespace names = resource_names::haircuts;
constexpr double kPi = 3.14159265358979323846;

struct HeadAngles {
    double around;     // 0 in front, +-pi at the back
    double elevation;  // above the head's centre
};

HeadAngles anglesOf(const cv::Point3f& v) {
    const cv::Point3d q = cv::Point3d(v.x, v.y, v.z) - head::kCenter;
    return {std::atan2(q.x, q.z), std::atan2(q.y, std::hypot(q.x, q.z))};
}

// The lowest elevation hair reaches at an angle around the head, between the front,
// the sides and the back.
double hairline(double around, double front, double side, double back) {
    const double a = std::fabs(around);
    if (a < 0.5) return front;
    if (a < 1.4) return front + (side - front) * (a - 0.5) / 0.9;
    return side + (back - side) * std::min(1.0, (a - 1.4) / (kPi - 1.4));
}

struct HaircutStyle {
    const char* name;
    double front, side, back;  // hairline elevations
    double lift, backLift;     // off the scalp, and more low at the back
    cv::Vec3d colour;          // BGR
    bool carriesBody;          // ships the body it was made on
};

cv::Mat hairTexture(const cv::Vec3d& colour) {
    cv::Mat t(512, 512, CV_8UC3);
    for (int y = 0; y < t.rows; ++y)
        for (int x = 0; x < t.cols; ++x) {
            // Strands run down the head: light bands across u, a slow sheen along v.
            const double strand = 0.82 + 0.12 * std::sin(x * 0.9) * std::sin(x * 0.13 + 1.7) + 0.06 * std::sin(y * 0.05);
            const cv::Vec3d c = colour * strand;
            t.at<cv::Vec3b>(y, x) = cv::Vec3b(c);  // saturated per channel
        }
    return t;
}

void addHaircut(ResourceSet& out, const BodyContext& c, const HaircutStyle& style) {
    const Mannequin& m = *c.mannequin;
    auto inside = [&](size_t v) {
        if (static_cast<BodyPart>(m.vertexParts[v]) != BodyPart::kHead &&
            static_cast<BodyPart>(m.vertexParts[v]) != BodyPart::kNeck)
            return false;
        const HeadAngles a = anglesOf(m.vertices[v]);
        return a.elevation > hairline(a.around, style.front, style.side, style.back);
    };
    auto offset = [&](size_t v) {
        const HeadAngles a = anglesOf(m.vertices[v]);
        const double low = smoothstep(0.3, -0.6, a.elevation) * smoothstep(1.2, 2.2, std::fabs(a.around));
        return style.lift + style.backLift * low;
    };
    const ShellMesh shell = liftShell(m.vertices, m.vertices, m.faces, inside, offset);
    const std::string folder = joinPath(names::kFolder, style.name);
    const std::vector<std::vector<cv::Point2d>> uv = headChartUv(shell.vertices, shell.faces);
    const std::vector<float> weights(shell.vertices.size(), 1.f);
    out[joinPath(folder, names::kMesh)] = plyBytes(shell.vertices, &shell.faces, &uv, &weights);
    out[joinPath(folder, names::kTexture)] = imageBytes(names::kTexture, hairTexture(style.colour));
    if (style.carriesBody) out[joinPath(folder, names::kVertices)] = plyBytes(m.vertices);
}

}  // namespace

void addHaircuts(ResourceSet& out, const BodyContext& c) {
    // Above the brows in front and the ears at the sides; the bob also covers the ears
    // and the nape and hangs a little further off the head low at the back.
    addHaircut(out, c, {"short_crop", 0.80, 0.58, -0.35, 0.006, 0.0, cv::Vec3d(28, 44, 70), false});
    addHaircut(out, c, {"long_bob", 0.78, 0.15, -1.0, 0.012, 0.02, cv::Vec3d(40, 70, 120), true});
}

}  // namespace velkora::demo
