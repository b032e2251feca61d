/*
 * Computes triangle normals, vertex normals and face planes. The cross product of two triangle
 * edges is the common base: the vertex normals sum its unit form weighted by the angle at each
 * corner, and the plane adds an offset to it. NaN marks a normal or plane that cannot be
 * determined.
 */
#include "velkora/core/mesh_normals.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velkora/core/check.h"

namespace velkora {
namespace {

double length(const cv::Point3f& p) {
    return std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
}

cv::Point3f scaled(const cv::Point3f& p, double factor) {
    return {static_cast<float>(p.x * factor), static_cast<float>(p.y * factor), static_cast<float>(p.z * factor)};
}

}  // namespace

cv::Point3f computeFaceNormal(const std::vector<cv::Point3f>& vertices, const std::vector<size_t>& face) {
    VK_CHECK_EQ(face.size(), triangleVerticesCount);
    for (size_t index : face) VK_CHECK_LT(index, vertices.size());
    const cv::Point3f& a = vertices[face[0]];
    // Not of unit length: the vector is twice the triangle's area long, and reversing the vertex
    // order flips it.
    return (vertices[face[1]] - a).cross(vertices[face[2]] - a);
}

void computeNormals(const std::vector<cv::Point3f>& vertices, const std::vector<std::vector<size_t>>& faces,
                    std::vector<cv::Point3f>& normals) {
    normals.assign(vertices.size(), cv::Point3f(0, 0, 0));
    for (const auto& face : faces) {
        // Other polygons are passed over here, since computeFaceNormal would fail its check on
        // them.
        if (face.size() != triangleVerticesCount) continue;
        const cv::Point3f faceNormal = computeFaceNormal(vertices, face);
        // A triangle with no area gives 0 times infinity, which is NaN, and the next test drops it
        // before it can spoil its vertices' sums.
        const cv::Point3f n = scaled(faceNormal, 1.0 / length(faceNormal));
        if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) continue;

        float edge[3];
        for (int k = 0; k < 3; ++k)
            edge[k] = static_cast<float>(length(vertices[face[k]] - vertices[face[(k + 1) % 3]]));
        for (int k = 0; k < 3; ++k) {
            // Sides a and b meet at corner k and c lies opposite, as the law of cosines needs.
            // With a=3, b=4, c=5 the cosine is 0 and the weight is pi/2.
            const float a = edge[k], b = edge[(k + 2) % 3], c = edge[(k + 1) % 3];
            // Rounding can push the cosine of a sliver's corner just past 1, where acos is NaN.
            const float cosine = std::min(1.f, std::max(-1.f, (a * a + b * b - c * c) / (2 * a * b)));
            normals[face[k]] += std::acos(cosine) * n;
        }
    }
    // A vertex that no usable triangle touches still has a zero sum and becomes NaN.
    for (auto& normal : normals) {
        const double len = length(normal);
        if (len > 0)
            normal = scaled(normal, 1.0 / len);
        else
            normal = cv::Point3f(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::quiet_NaN());
    }
}

cv::Vec4f computeFacePlane(const std::vector<cv::Point3f>& vertices, const std::vector<size_t>& face) {
    const cv::Point3f normal = computeFaceNormal(vertices, face);
    const double len = length(normal);
    if (len < 1e-12f) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
    const cv::Point3f n = scaled(normal, 1.0 / len);
    // The last term makes n.dot(p) + d zero for points p on the plane.
    return {n.x, n.y, n.z, -n.dot(vertices[face[0]])};
}

}  // namespace velkora
