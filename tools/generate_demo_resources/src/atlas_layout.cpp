#include "atlas_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "mannequin_shape.h"
#include "velkora/demo_resources/mannequin.h"
#include "velkora/core/check.h"

namespace velkora::demo {

static_assert(static_cast<std::uint8_t>(AtlasChart::kHead) == kHeadChart, "the head's chart as the mannequin names it");

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMargin = 8;  // pixels between a chart and its rectangle's edge

// (angle, position along the axis) of a point in its chart's projection; the angle
// wraps at +-pi.
cv::Point2d project(AtlasChart chart, const cv::Point3d& p) {
    const double side = p.x >= 0 ? 1.0 : -1.0, ax = std::fabs(p.x);
    switch (chart) {
        case AtlasChart::kHead: {
            // Spherical around the head, the seam at the back, the crown on top.
            const cv::Point3d q = p - head::kCenter;
            return {std::atan2(q.x, q.z), -std::atan2(q.y, std::hypot(q.x, q.z))};
        }
        case AtlasChart::kTorso: return {std::atan2(p.x, p.z), -p.y};
        case AtlasChart::kArmLeft:
        case AtlasChart::kArmRight:
            // Around the arm, the seam underneath.
            return {std::atan2(p.z + 0.01, p.y - 1.405), ax};
        case AtlasChart::kHandLeft:
        case AtlasChart::kHandRight: {
            const cv::Point3d q(ax - 0.79, p.y - 1.40, p.z);
            return {std::atan2(q.z, q.y), -std::atan2(q.x, std::hypot(q.y, q.z))};
        }
        case AtlasChart::kLegLeft:
        case AtlasChart::kLegRight: return {std::atan2(side * (ax - 0.095), p.z), -p.y};
        case AtlasChart::kFootLeft:
        case AtlasChart::kFootRight: {
            const cv::Point3d q(side * (ax - 0.10), p.y - 0.04, p.z - 0.06);
            return {std::atan2(q.x, q.y), -std::atan2(q.z, std::hypot(q.x, q.y))};
        }
    }
    return {0, 0};
}

// Arms lie along the width of their rectangles, every other chart's angle does.
bool swapAxes(AtlasChart chart) { return chart == AtlasChart::kArmLeft || chart == AtlasChart::kArmRight; }

}  // namespace

AtlasChart chartAt(const cv::Point3f& c) {
    const cv::Point3d p(c.x, c.y, c.z);
    const bool left = p.x >= 0;
    switch (mannequinDistance(p).part) {
        case BodyPart::kHead: return AtlasChart::kHead;
        case BodyPart::kNeck: return p.y > 1.47 ? AtlasChart::kHead : AtlasChart::kTorso;
        case BodyPart::kTorso: return AtlasChart::kTorso;
        case BodyPart::kUpperArmLeft:
        case BodyPart::kForeArmLeft:
        case BodyPart::kUpperArmRight:
        case BodyPart::kForeArmRight: return left ? AtlasChart::kArmLeft : AtlasChart::kArmRight;
        case BodyPart::kHandLeft:
        case BodyPart::kHandRight: return left ? AtlasChart::kHandLeft : AtlasChart::kHandRight;
        case BodyPart::kThighLeft:
        case BodyPart::kShinLeft:
        case BodyPart::kThighRight:
        case BodyPart::kShinRight: return left ? AtlasChart::kLegLeft : AtlasChart::kLegRight;
        case BodyPart::kFootLeft:
        case BodyPart::kFootRight: return left ? AtlasChart::kFootLeft : AtlasChart::kFootRight;
    }
    return AtlasChart::kTorso;
}

std::vector<std::uint8_t> faceCharts(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces) {
    std::vector<std::uint8_t> charts(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        const Face& face = faces[f];
        const cv::Point3f c = (vertices[face[0]] + vertices[face[1]] + vertices[face[2]]) * (1.f / 3);
        charts[f] = static_cast<std::uint8_t>(chartAt(c));
    }
    return charts;
}

cv::Rect chartRect(AtlasChart chart) {
    switch (chart) {
        case AtlasChart::kHead: return {0, 0, 2048, 2048};
        case AtlasChart::kTorso: return {2048, 0, 1024, 1280};
        case AtlasChart::kLegLeft: return {3072, 0, 512, 1280};
        case AtlasChart::kLegRight: return {3584, 0, 512, 1280};
        case AtlasChart::kArmLeft: return {2048, 1280, 1024, 384};
        case AtlasChart::kArmRight: return {3072, 1280, 1024, 384};
        case AtlasChart::kHandLeft: return {2048, 1664, 512, 384};
        case AtlasChart::kHandRight: return {2560, 1664, 512, 384};
        case AtlasChart::kFootLeft: return {3072, 1664, 512, 384};
        case AtlasChart::kFootRight: return {3584, 1664, 512, 384};
    }
    return {};
}

namespace {

// A face's corners projected in its chart, the angle unrolled so that the face never
// spans the seam the long way round.
std::array<cv::Point2d, 3> faceProjection(const std::vector<cv::Point3f>& vertices, const Face& face,
                                          AtlasChart chart) {
    VK_CHECK_EQ(face.size(), 3u);
    std::array<cv::Point2d, 3> c;
    for (int k = 0; k < 3; ++k) {
        const cv::Point3f& v = vertices[face[k]];
        c[k] = project(chart, cv::Point3d(v.x, v.y, v.z));
    }
    // Cut the circle at the widest gap between the three angles.
    std::array<double, 3> a = {c[0].x, c[1].x, c[2].x};
    std::sort(a.begin(), a.end());
    const double gaps[3] = {a[1] - a[0], a[2] - a[1], a[0] + 2 * kPi - a[2]};
    const int widest = int(std::max_element(gaps, gaps + 3) - gaps);
    if (widest != 2) {
        const double cut = a[widest];  // angles up to the cut move one turn up
        for (auto& p : c)
            if (p.x <= cut) p.x += 2 * kPi;
    }
    // A face around a pole of the projection spans most of the circle: it is squeezed
    // towards its mean angle instead of being stretched across the whole chart.
    const double lo = std::min({c[0].x, c[1].x, c[2].x}), hi = std::max({c[0].x, c[1].x, c[2].x});
    const double widestFace = 0.3;
    if (hi - lo > widestFace) {
        const double mean = (c[0].x + c[1].x + c[2].x) / 3, squeeze = widestFace / (hi - lo);
        for (auto& p : c) p.x = mean + (p.x - mean) * squeeze;
    }
    return c;
}

cv::Point2d place(const cv::Point2d& p, const cv::Point2d& low, const cv::Point2d& high, const cv::Rect& r,
                  bool swap, const cv::Size& canvas) {
    const double s = (p.x - low.x) / std::max(high.x - low.x, 1e-9);
    const double t = (p.y - low.y) / std::max(high.y - low.y, 1e-9);
    const double across = swap ? t : s, down = swap ? s : t;
    const double x = r.x + kMargin + across * (r.width - 2 * kMargin);
    const double y = r.y + kMargin + down * (r.height - 2 * kMargin);
    return {x / canvas.width, y / canvas.height};
}

}  // namespace

ChartBounds chartBounds(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces,
                        const std::vector<std::uint8_t>& faceCharts) {
    VK_CHECK_EQ(faces.size(), faceCharts.size());
    ChartBounds b;
    b.low.fill({std::numeric_limits<double>::max(), std::numeric_limits<double>::max()});
    b.high.fill({std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()});
    for (size_t f = 0; f < faces.size(); ++f) {
        const int i = faceCharts[f];
        for (const auto& p : faceProjection(vertices, faces[f], static_cast<AtlasChart>(i))) {
            b.low[i] = {std::min(b.low[i].x, p.x), std::min(b.low[i].y, p.y)};
            b.high[i] = {std::max(b.high[i].x, p.x), std::max(b.high[i].y, p.y)};
        }
    }
    return b;
}

std::vector<std::vector<cv::Point2d>> atlasUv(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces,
                                              const std::vector<std::uint8_t>& faceCharts, const ChartBounds& bounds,
                                              const cv::Size& canvas) {
    VK_CHECK_EQ(faces.size(), faceCharts.size());
    std::vector<std::vector<cv::Point2d>> uv(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        const int i = faceCharts[f];
        const AtlasChart chart = static_cast<AtlasChart>(i);
        for (const auto& p : faceProjection(vertices, faces[f], chart))
            uv[f].push_back(place(p, bounds.low[i], bounds.high[i], chartRect(chart), swapAxes(chart), canvas));
    }
    return uv;
}

std::vector<std::vector<cv::Point2d>> headChartUv(const std::vector<cv::Point3f>& vertices,
                                                  const std::vector<Face>& faces) {
    const std::vector<std::uint8_t> charts(faces.size(), static_cast<std::uint8_t>(AtlasChart::kHead));
    const ChartBounds bounds = chartBounds(vertices, faces, charts);
    // The head's rectangle is the left half of the atlas: on a canvas of its size it
    // fills the whole image.
    return atlasUv(vertices, faces, charts, bounds, chartRect(AtlasChart::kHead).size());
}

}  // namespace velkora::demo
