#include "atlas_images.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "atlas_layout.h"
#include "mannequin_shape.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/parallel.h"

namespace velkora::demo {

namespace {

// The face a texel shows and the texel centre's barycentric coordinates in it.
struct Texel {
    int face = -1;
    float b1 = 0, b2 = 0;
};

// Every atlas texel, the charts grown a few texels into their margins so that filtering
// across a chart's edge never reaches an unpainted colour.
struct TexelMap {
    std::vector<Texel> texels;
    std::vector<cv::Point3f> normals;
    std::vector<float> occlusion;  // per vertex, 1 unoccluded
};

cv::Point2d pixel(const cv::Point2d& uv) { return {uv.x * kAtlasSize.width, uv.y * kAtlasSize.height}; }

// Barycentric coordinates of q in the triangle (a, b, c), (b1, b2) for b and c.
bool barycentric(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& c, const cv::Point2d& q, float& b1,
                 float& b2) {
    const cv::Point2d e1 = b - a, e2 = c - a, d = q - a;
    const double det = e1.x * e2.y - e1.y * e2.x;
    if (std::fabs(det) < 1e-12) return false;
    b1 = float((d.x * e2.y - d.y * e2.x) / det);
    b2 = float((e1.x * d.y - e1.y * d.x) / det);
    return true;
}

// How much of the open space around a vertex the solid takes, sampled along its normal.
float vertexOcclusion(const cv::Point3f& v, const cv::Point3f& n) {
    const cv::Point3d p(v.x, v.y, v.z), normal(n.x, n.y, n.z);
    double occluded = 0, weight = 0.5;
    for (int i = 1; i <= 5; ++i) {
        const double h = 0.008 * i;
        occluded += weight * (h - std::max(0.0, mannequinDistance(p + normal * h).distance)) / h;
        weight *= 0.6;
    }
    return float(std::clamp(1.0 - 1.2 * occluded, 0.25, 1.0));
}

TexelMap buildTexelMap(const Mannequin& m) {
    TexelMap map;
    const int W = kAtlasSize.width, H = kAtlasSize.height;
    map.texels.assign(size_t(W) * H, Texel());
    for (size_t f = 0; f < m.faces.size(); ++f) {
        const cv::Point2d a = pixel(m.uvMapping[f][0]), b = pixel(m.uvMapping[f][1]), c = pixel(m.uvMapping[f][2]);
        const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x})))),
                  x1 = std::min(W - 1, int(std::ceil(std::max({a.x, b.x, c.x})))),
                  y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y})))),
                  y1 = std::min(H - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                float b1, b2;
                if (!barycentric(a, b, c, {x + 0.5, y + 0.5}, b1, b2)) continue;
                const float eps = -1e-4f;
                if (b1 < eps || b2 < eps || b1 + b2 > 1 - eps) continue;
                map.texels[size_t(y) * W + x] = {int(f), b1, b2};
            }
    }
    // Grow every chart by six texels, extrapolating the neighbouring face's coordinates.
    for (int pass = 0; pass < 6; ++pass) {
        std::vector<Texel> grown = map.texels;
        parallelFor(cv::Range(0, H), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < W; ++x) {
                if (map.texels[size_t(y) * W + x].face >= 0) continue;
                for (const cv::Point d : {cv::Point(-1, 0), cv::Point(1, 0), cv::Point(0, -1), cv::Point(0, 1)}) {
                    const int nx = x + d.x, ny = y + d.y;
                    if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                    const Texel& t = map.texels[size_t(ny) * W + nx];
                    if (t.face < 0) continue;
                    const auto& uv = m.uvMapping[t.face];
                    Texel g{t.face, 0, 0};
                    if (!barycentric(pixel(uv[0]), pixel(uv[1]), pixel(uv[2]), {x + 0.5, y + 0.5}, g.b1, g.b2)) continue;
                    grown[size_t(y) * W + x] = g;
                    break;
                }
            }
        });
        map.texels.swap(grown);
    }
    computeNormals(m.vertices, m.faces, map.normals);
    map.occlusion.resize(m.vertices.size());
    parallelFor(cv::Range(0, int(m.vertices.size())), [&](const cv::Range& r) {
        for (int v = r.start; v < r.end; ++v) map.occlusion[v] = vertexOcclusion(m.vertices[v], map.normals[v]);
    });
    return map;
}

const TexelMap& texelMap(const Mannequin& m) {
    static const TexelMap map = buildTexelMap(m);
    return map;
}

// What one texel shows, on the mannequin in its rest shape.
struct Sample {
    bool covered = false;
    cv::Point3d position;
    BodyPart part = BodyPart::kTorso;
    AtlasChart chart = AtlasChart::kTorso;
    float occlusion = 1;
};

Sample sampleAt(const Mannequin& m, const TexelMap& map, int x, int y) {
    Sample s;
    const Texel& t = map.texels[size_t(y) * kAtlasSize.width + x];
    if (t.face < 0) return s;
    const Face& f = m.faces[t.face];
    const float b[3] = {1 - t.b1 - t.b2, t.b1, t.b2};
    cv::Point3f p(0, 0, 0);
    int heaviest = 0;
    for (int k = 0; k < 3; ++k) {
        p += m.vertices[f[k]] * b[k];
        if (b[k] > b[heaviest]) heaviest = k;
    }
    s.occlusion = 0;
    for (int k = 0; k < 3; ++k) s.occlusion += map.occlusion[f[k]] * b[k];
    s.covered = true;
    s.position = cv::Point3d(p.x, p.y, p.z);
    s.part = static_cast<BodyPart>(m.vertexParts[f[heaviest]]);
    s.chart = static_cast<AtlasChart>(m.faceCharts[t.face]);
    return s;
}

// Paints every texel in parallel rows.
template <typename Paint>
void paintRows(const Mannequin& m, Paint paint) {
    const TexelMap& map = texelMap(m);
    parallelFor(cv::Range(0, kAtlasSize.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < kAtlasSize.width; ++x) paint(x, y, sampleAt(m, map, x, y));
    });
}

bool isThigh(BodyPart p) { return p == BodyPart::kThighLeft || p == BodyPart::kThighRight; }

// The underwear: briefs for both, a top for the female body.
double clothAt(const Sample& s, bool female) {
    const double y = s.position.y;
    if (s.part != BodyPart::kTorso && !isThigh(s.part)) return 0;
    const double legOpening = 0.86 + 0.05 * smoothstep(0.03, 0.12, std::fabs(s.position.x));
    if (y > legOpening && y < 0.985) return 1;
    if (female && s.part == BodyPart::kTorso && y > 1.22 && y < 1.36) return 1;
    return 0;
}

// A gentle, fixed variation of the skin tone.
double skinVariation(const cv::Point3d& p) {
    return std::sin(p.x * 91.0 + p.y * 37.0) * std::sin(p.y * 53.0 - p.z * 71.0) + 0.5 * std::sin(p.z * 140.0 + p.x * 23.0);
}

cv::Vec3b skinColour(const Sample& s, const cv::Vec3d& skin, bool female) {
    if (!s.covered) return cv::Vec3b(0, 0, 0);
    if (clothAt(s, female) > 0) return cv::Vec3b(120, 88, 64);
    cv::Vec3d c = skin * (1 + 0.02 * skinVariation(s.position));
    const SkinFeatures f = skinFeaturesAt(s.position);
    if (s.part == BodyPart::kHead) {
        // Cheeks a little warmer, the lips redder, the eyes painted. No brows: the photo's
        // own lie under its face, and painted ones would show beside them wherever the
        // photo's brows sit lower or higher than the mannequin's.
        const cv::Point3d q(std::fabs(s.position.x), s.position.y, s.position.z);
        const cv::Point3d cheek = q - cv::Point3d(0.045, 1.575, 0.075);
        const double blush = std::exp(-cheek.dot(cheek) / (2 * 0.015 * 0.015)) * 0.06;
        c = cv::Vec3d(c[0] * (1 - blush), c[1] * (1 - blush), c[2] * (1 + blush * 0.5));
        const cv::Vec3d lips = female ? cv::Vec3d(skin[0] * 0.62, skin[1] * 0.55, skin[2] * 0.9)
                                      : cv::Vec3d(skin[0] * 0.72, skin[1] * 0.68, skin[2] * 0.88);
        c = c * (1 - f.lips) + lips * f.lips;
        c = c * (1 - f.mouth * 0.6) + cv::Vec3d(60, 60, 110) * (f.mouth * 0.6);
        const cv::Vec3d sclera(232, 238, 242), iris(48, 78, 112), pupil(18, 18, 18);
        cv::Vec3d eye = sclera * (1 - f.iris) + iris * f.iris;
        eye = eye * (1 - f.pupil) + pupil * f.pupil;
        c = c * (1 - f.eyeball) + eye * f.eyeball;
    }
    return cv::Vec3b(c);  // saturated per channel
}

void put(cv::Mat& image, int x, int y, const cv::Vec3b& v) { image.at<cv::Vec3b>(y, x) = v; }

// The angle round the head's axis at which the template's jaw line lies at height y,
// where the photo's outline is laid: beyond it the photo shows its background.
double jawAngle(double y) {
    constexpr double kDegree = 3.14159265358979323846 / 180;
    static const std::vector<cv::Point2d> line = [] {
        const std::vector<cv::Point3d>& l = faceLandmarkPlaces();
        std::vector<cv::Point2d> heightAndAngle;  // from the chin up to the ears
        for (int k = 8; k >= 0; --k) {
            const cv::Point3d& a = l[size_t(k)];
            const cv::Point3d& b = l[size_t(16 - k)];
            heightAndAngle.emplace_back(0.5 * (a.y + b.y), 0.5 * (std::atan2(std::fabs(a.x), a.z + 0.025) +
                                                                 std::atan2(std::fabs(b.x), b.z + 0.025)) / kDegree);
        }
        return heightAndAngle;
    }();
    if (y >= line.back().x) return 180;  // above the jaw line's ends
    return piecewiseLinear(line, y);
}

// How much of the photo's face a point of the head shows: 1 from the brows to the chin
// and across the cheeks, 0 on the sides, top, back and neck. The head network wraps the
// aligned photo around an axis 2.5 cm behind the head's centre, and the photo's skin
// reaches about 35 to 40 degrees around it before hair, background or the jaw's outline
// begin; the weight reaches 1 at 27. Its band lies outside the painted
// brows, lips and eyes, which never show half blended. `grow` (meters) widens the
// region on every side.
double faceWeight(const cv::Point3d& p, double grow = 0) {
    constexpr double kDegree = 3.14159265358979323846 / 180;
    if (p.z < -grow) return 0;
    const double angle = std::atan2(std::fabs(p.x), p.z + 0.025) / kDegree, widen = grow / 0.1 / kDegree;
    // Below the mouth the jaw narrows towards the chin; beside it the photo shows the
    // neck, a collar or hair.
    const double narrow = 16.0 * std::clamp((head::kMouthY - p.y) / (head::kMouthY - head::kChinY), 0.0, 1.0);
    // And the band ends inside the jaw line.
    const double jaw = jawAngle(p.y);
    const double across = (1 - smoothstep(27.0 - narrow + widen, 35.0 - narrow + widen, angle)) *
                          (1 - smoothstep(jaw - 9 + widen, jaw - 3 + widen, angle));
    // The top edge runs just above the brows and drops towards the eyes' height at the
    // temples, where the photo shows hair.
    const double top = head::kBrowY + 0.009 + grow - 1.2 * std::max(0.0, std::fabs(p.x) - 0.03);
    const double belowBrows = 1 - smoothstep(top, top + 0.011, p.y);
    const double aboveChin = smoothstep(head::kChinY + 0.02 - grow, head::kChinY + 0.035 - grow, p.y);
    return across * belowBrows * aboveChin;
}

}  // namespace

TemplateImages paintTemplateImages(const Mannequin& m) {
    TemplateImages out;
    out.labels = cv::Mat(kAtlasSize, CV_8UC1, cv::Scalar(85));
    out.ambientOcclusion = cv::Mat(kAtlasSize, CV_8UC3, cv::Scalar::all(255));
    out.skinBlending = cv::Mat(kAtlasSize, CV_8UC1, cv::Scalar(0));
    out.teeth = cv::Mat(kAtlasSize, CV_8UC1, cv::Scalar(0));
    out.eyes = cv::Mat(2048, 2048, CV_8UC1, cv::Scalar(0));
    const cv::Rect headRect = chartRect(AtlasChart::kHead);
    paintRows(m, [&](int x, int y, const Sample& s) {
        const bool inHead = headRect.contains({x, y});
        if (inHead) out.labels.at<uchar>(y, x) = 255;  // the generated head's texture, gutters filled
        if (!s.covered) return;
        const double face = inHead ? faceWeight(s.position) : 0.0;
        // The photo carries the face's own shading: there the occlusion only deepens the
        // creases a little. The rest of the head, and the neck under its jaw, have the
        // generated head's shape, whose ears and jaw the lighting already shows; the
        // mannequin's creases would read as a ring at the ears and a collar of shade
        // under the jaw, so they keep less still.
        const double nearFace = inHead ? faceWeight(s.position, 0.012) : 0.0;
        const cv::Point3d& p = s.position;
        const bool underJaw = p.y > head::kChinY - 0.07 && std::hypot(p.x, p.z + 0.015) < 0.085;
        const bool headShaped = inHead || s.part == BodyPart::kNeck || underJaw;
        const double occlusion = headShaped ? 1 - (1 - s.occlusion) * (0.1 + 0.05 * nearFace) : s.occlusion;
        const uchar ao = cv::saturate_cast<uchar>(255.0 * occlusion);
        put(out.ambientOcclusion, x, y, cv::Vec3b(ao, ao, ao));
        if (!inHead) return;
        const SkinFeatures f = skinFeaturesAt(s.position);
        if (f.eyeball > 0.5) out.labels.at<uchar>(y, x) = 170;
        out.skinBlending.at<uchar>(y, x) = cv::saturate_cast<uchar>(255.0 * face);
        if (f.mouth > 0.5) out.teeth.at<uchar>(y, x) = 255;
        if (f.eyeball > 0.5)
            out.eyes.at<uchar>(y, x) = f.iris > 0.5 ? 255 : cv::saturate_cast<uchar>(40 + 60 * (1 - f.eyeball));
    });
    return out;
}

GenderImages paintGenderImages(const Mannequin& m, bool female) {
    // The template's skin tones are the pipeline's light and dark references.
    const cv::Vec3d light(140, 170, 220), dark(25, 40, 70);
    GenderImages out;
    out.texture = cv::Mat(kAtlasSize, CV_8UC3, cv::Scalar::all(0));
    out.darkTexture = cv::Mat(kAtlasSize, CV_8UC3, cv::Scalar::all(0));
    out.metallic = cv::Mat(kAtlasSize, CV_8UC3, cv::Scalar::all(0));
    out.roughness = cv::Mat(kAtlasSize, CV_8UC3, cv::Scalar::all(190));
    out.normal = cv::Mat(kAtlasSize, CV_8UC3, cv::Scalar(255, 128, 128));  // flat, tangent space
    out.cloth = cv::Mat(kAtlasSize, CV_8UC1, cv::Scalar(0));
    const cv::Rect headRect = chartRect(AtlasChart::kHead);
    paintRows(m, [&](int x, int y, const Sample& s) {
        if (!s.covered) {
            // The head chart's gaps take plain skin: the head's texture is carried onto
            // the template by its own coordinates, which may reach them.
            if (headRect.contains({x, y})) {
                put(out.texture, x, y, cv::Vec3b(light));
                put(out.darkTexture, x, y, cv::Vec3b(dark));
            }
            return;
        }
        put(out.texture, x, y, skinColour(s, light, female));
        put(out.darkTexture, x, y, skinColour(s, dark, female));
        if (clothAt(s, female) > 0) {
            out.cloth.at<uchar>(y, x) = 255;
            put(out.roughness, x, y, cv::Vec3b(230, 230, 230));
        }
    });
    return out;
}

}  // namespace velkora::demo
