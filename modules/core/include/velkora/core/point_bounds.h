#pragma once
// The axis-aligned box of a point list.

#include <algorithm>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora {

// Least and greatest coordinates of `points`, which must not be empty; a NaN coordinate
// after the first point changes nothing.
inline void pointBounds(const std::vector<cv::Point3f>& points, cv::Point3f& lo, cv::Point3f& hi) {
    lo = hi = points.front();
    for (const cv::Point3f& p : points) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
}

}  // namespace velkora
