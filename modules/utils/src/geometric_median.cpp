/*
 * Finds the point with the smallest sum of distances to a set by repeated reweighting. The input
 * point with the smallest sum, found by comparing all pairs, is the start and also the fallback.
 * Each round pulls the estimate towards a mean weighted by inverse distance, held back by input
 * points that lie on it. Sums run in double, while estimates are rounded to float.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <glog/logging.h>

#include "velkora/utils/point_set_geometry.h"

namespace velkora {
namespace {

constexpr float kCoincident = 1e-6f;

double distance(const cv::Point3f& a, const cv::Point3f& b) {
    const cv::Point3f d = a - b;
    return std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
}

double distanceSum(const std::vector<cv::Point3f>& points, const cv::Point3f& y) {
    double sum = 0;
    for (const auto& p : points) sum += distance(p, y);
    return sum;
}

cv::Point3f toFloat(const cv::Point3d& p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

}  // namespace

cv::Point3f computeGeometricMedian(const std::vector<cv::Point3f>& points, int maxIterations, float tolerance) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (points.empty()) return {nan, nan, nan};
    if (points.size() == 1) return points[0];
    // Every point between the two has the same sum; the midpoint is the one returned.
    if (points.size() == 2) return (points[0] + points[1]) * 0.5f;

    // Medoid; the kept minimum is a float, so ties may go to a later point.
    float medoidSum = std::numeric_limits<float>::max();
    // One past the last index marks that no sum compared below the limit.
    size_t medoid = points.size();
    for (size_t i = 0; i < points.size(); ++i) {
        const double sum = distanceSum(points, points[i]);
        if (sum < medoidSum) {
            medoidSum = static_cast<float>(sum);
            medoid = i;
        }
    }
    // Non-finite coordinates leave every sum non-finite: there is no median.
    if (medoid == points.size()) return {nan, nan, nan};

    cv::Point3f y = points[medoid];
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        cv::Point3d g(0, 0, 0), S(0, 0, 0);
        double W = 0;
        int coincident = 0;
        for (const auto& p : points) {
            const double d = distance(p, y);
            // A point on the estimate has no direction, so it adds no pull here and is counted
            // below instead.
            if (d >= kCoincident) g += cv::Point3d(toFloat(cv::Point3d(p - y) / d));
        }
        const double r = std::sqrt(g.dot(g));
        for (const auto& p : points) {
            const double d = distance(p, y);
            if (d < kCoincident) {
                ++coincident;
                continue;
            }
            const double w = 1 / d;
            W += w;
            S += cv::Point3d(toFloat(cv::Point3d(p) * w));
        }
        const cv::Point3f T = W > kCoincident ? toFloat(S / W) : cv::Point3f(0, 0, 0);
        // Balanced pulls mean the estimate has settled; leaving here also comes before the
        // division by r.
        if (r < tolerance) break;
        // With one coincident point and r = 4, q is 0.25 and y becomes 0.75 T + 0.25 y; once q
        // reaches 1, y stays put.
        const double q = coincident / r;
        y = toFloat(std::max(0.0, 1 - q) * cv::Point3d(T)) + toFloat(std::min(1.0, q) * cv::Point3d(y));
    }

    const double resultSum = distanceSum(points, y);
    if (resultSum > medoidSum + 1e-6f) {
        LOG(ERROR) << "geometric median is not optimal: " << resultSum << " " << medoidSum;
        return points[medoid];
    }
    return y;
}

}  // namespace velkora
