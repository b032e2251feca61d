#include "velkora/core/uv_coordinates.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"

namespace velkora {

void scaleUvToPixels(std::vector<std::vector<cv::Point2d>>& uvMapping, const cv::Mat& texture) {
    for (auto& list : uvMapping)
        for (auto& point : list) {
            point.x *= texture.cols;
            point.y *= texture.rows;
        }
}

void normalizeUv(std::vector<std::vector<cv::Point2d>>& uvMapping, const cv::Mat& texture) {
    VK_CHECK(texture.cols && texture.rows);
    // Single-precision reciprocals: stored coordinates carry this rounding.
    const float sx = 1.f / texture.cols, sy = 1.f / texture.rows;
    for (auto& list : uvMapping)
        for (auto& point : list) {
            point.x *= sx;
            point.y *= sy;
        }
}

void fillUvPolygon(const std::vector<cv::Point2d>& polygon, cv::Mat& image, const cv::Scalar& color) {
    std::vector<cv::Point> points;
    points.reserve(polygon.size());
    for (const auto& p : polygon) {
        const cv::Point q(cvRound(p.x), cvRound(p.y));  // halves go to the even neighbour
        // Not clipped: a face reaching outside the texture is not drawn at all.
        if (q.x < 0 || q.x >= image.cols || q.y < 0 || q.y >= image.rows) return;
        points.push_back(q);
    }
    cv::fillConvexPoly(image, points, color, cv::LINE_8, 0);
}

}  // namespace velkora
