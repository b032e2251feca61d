#pragma once
// The mannequin's UV atlas: one chart per body region, each a cylindrical or spherical
// projection around the region's axis or centre, packed into fixed rectangles of a
// 4096 x 2048 texture whose left half is the head.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"

namespace velkora::demo {

inline const cv::Size kAtlasSize(4096, 2048);

enum class AtlasChart : std::uint8_t {
    kHead,
    kTorso,
    kArmLeft,
    kArmRight,
    kHandLeft,
    kHandRight,
    kLegLeft,
    kLegRight,
    kFootLeft,
    kFootRight,
};
inline constexpr int kChartCount = 10;

// The chart of a face with this centroid.
AtlasChart chartAt(const cv::Point3f& centroid);

// The chart of every face, by its centroid, as the Mannequin's faceCharts hold it.
std::vector<std::uint8_t> faceCharts(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces);

// The chart's rectangle in atlas pixels.
cv::Rect chartRect(AtlasChart chart);

// The extent of every chart's projection, which maps it onto its rectangle.
struct ChartBounds {
    std::array<cv::Point2d, kChartCount> low, high;
};
ChartBounds chartBounds(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces,
                        const std::vector<std::uint8_t>& faceCharts);

// Per face corner, in [0, 1] of the canvas (v down from the top): each face projected
// in its chart and placed by the chart's bounds inside its rectangle, but for a margin.
std::vector<std::vector<cv::Point2d>> atlasUv(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces,
                                              const std::vector<std::uint8_t>& faceCharts, const ChartBounds& bounds,
                                              const cv::Size& canvas = kAtlasSize);

// One chart on a canvas of its own: the head's spherical projection filling [0, 1]^2.
std::vector<std::vector<cv::Point2d>> headChartUv(const std::vector<cv::Point3f>& vertices,
                                                  const std::vector<Face>& faces);

}  // namespace velkora::demo
