/*
 * Finds the 2D coordinate that belongs to a point of a triangle. The point is written as the first
 * corner plus s and t times the two edges leaving it; s and t solve a 2x2 system of edge dot
 * products, and the same weights then blend the target corners. The mesh lookup and the
 * triangle-to-triangle map share the solver, and input they refuse gives a NaN point.
 */
#include "velkora/mesh/uv_lookup.h"

#include <cmath>
#include <limits>

#include <glog/logging.h>

namespace velkora {
namespace {

const cv::Point2d kNoUv(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());

// Solves the barycentric normal equations; false on a singular system (logged).
bool solveBarycentric(const cv::Matx22f& a, const cv::Vec2f& b, cv::Vec2f& st) {
    // LU returns false on a singular matrix, as when an edge has zero length.
    if (cv::solve(a, b, st, cv::DECOMP_LU)) return true;
    LOG(ERROR) << "Wrong system: " << cv::Mat(a) << " " << cv::Mat(b);
    return false;
}

}  // namespace

cv::Point2d getPointUv(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                       const std::vector<std::vector<cv::Point2d>>& uvMapping, size_t faceIndex,
                       const cv::Point3f& point) {
    // The shorter list sets the limit, so both accesses below stay in range.
    if (faceIndex >= std::min(faces.size(), uvMapping.size())) return kNoUv;
    if (std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z)) return kNoUv;
    const auto& face = faces[faceIndex];
    const auto& uv = uvMapping[faceIndex];
    // UV lists come from outside files and may be short.
    if (face.size() < 3 || uv.size() < 3) return kNoUv;
    if (face[0] >= vertices.size() || face[1] >= vertices.size() || face[2] >= vertices.size()) return kNoUv;

    const cv::Point3f& a = vertices[face[0]];
    const cv::Point3f e1 = vertices[face[1]] - a, e2 = vertices[face[2]] - a, d = point - a;
    // Dotting with the edges drops any offset along the normal. For edges (2,0,0), (0,2,0) and d =
    // (1,0.5,3), the system gives s = 2/4 and t = 1/4.
    const float e12 = e1.dot(e2);
    const cv::Matx22f m(e1.dot(e1), e12, e12, e2.dot(e2));
    cv::Vec2f st;
    if (!solveBarycentric(m, cv::Vec2f(e1.dot(d), e2.dot(d)), st)) return kNoUv;
    // The weights are not clamped, so a point outside the triangle extrapolates.
    return uv[0] + (uv[1] - uv[0]) * double(st[0]) + (uv[2] - uv[0]) * double(st[1]);
}

cv::Point2d getPointUv(const Mesh& mesh, size_t faceIndex, const cv::Point3f& point) {
    return getPointUv(mesh.vertices, mesh.faces, mesh.parametrization.uvMapping, faceIndex, point);
}

cv::Point2d mapPointBetweenTriangles(const std::vector<cv::Point2d>& sourceTriangle,
                                     const std::vector<cv::Point2d>& targetTriangle, const cv::Point2d& point) {
    if (std::isnan(point.x) || std::isnan(point.y)) return kNoUv;
    if (sourceTriangle.size() < 3 || targetTriangle.size() < 3) return kNoUv;
    const cv::Point2d e1 = sourceTriangle[1] - sourceTriangle[0], e2 = sourceTriangle[2] - sourceTriangle[0],
                      d = point - sourceTriangle[0];
    // Products are formed in double and narrowed afterwards for the float solver.
    const float e12 = static_cast<float>(e1.dot(e2));
    const cv::Matx22f m(static_cast<float>(e1.dot(e1)), e12, e12, static_cast<float>(e2.dot(e2)));
    cv::Vec2f st;
    if (!solveBarycentric(m, cv::Vec2f(static_cast<float>(e1.dot(d)), static_cast<float>(e2.dot(d))), st))
        return kNoUv;
    const auto& t = targetTriangle;
    return t[0] + (t[1] - t[0]) * double(st[0]) + (t[2] - t[0]) * double(st[1]);
}

}  // namespace velkora
