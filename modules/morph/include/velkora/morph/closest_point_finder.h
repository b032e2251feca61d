#pragma once
// Nearest vertex and closest surface point on a triangle mesh. The surface query looks
// only at the faces around the nearest vertex, which keeps whole-mesh matching cheap.

#include <cstddef>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace flann {
template <typename T> struct L2;
template <typename Distance> class KDTreeSingleIndex;
}  // namespace flann

namespace velkora {

class ClosestPointFinder {
public:
    // Fills vertexFaces and builds the KD-tree; call once after setting the arrays and
    // before any query. The arrays stay borrowed for the finder's life.
    void buildClosestPointFinder();

    // The nearest vertex, or the vertex count when a coordinate is NaN.
    size_t findNearestVertex(const cv::Point3f& point) const;

    // The closest point among the faces around the nearest vertex, or (NaN, NaN, NaN)
    // with the face count reported when there is none.
    cv::Point3f findClosestPoint(const cv::Point3f& point, size_t* faceIndex = nullptr) const;

    const std::vector<cv::Point3f>* vertices = nullptr;
    const std::vector<std::vector<size_t>>* faces = nullptr;
    std::vector<std::vector<size_t>> vertexFaces;
    std::shared_ptr<flann::KDTreeSingleIndex<flann::L2<float>>> index;

private:
    void requireVertices() const;
    size_t searchNearest(const cv::Point3f& point) const;
};

// Distance from point to the triangle `face`; the closest point goes to *closest.
float closestPointOnFace(const cv::Point3f& point, const std::vector<cv::Point3f>& vertices,
                         const std::vector<size_t>& face, cv::Point3f* closest = nullptr);

// The same with the face's unit normal given.
float closestPointOnTriangle(const cv::Point3f& point, const std::vector<cv::Point3f>& vertices,
                             const std::vector<size_t>& face, const cv::Point3f& normal,
                             cv::Point3f* closest = nullptr);

// The point of segment [a, b] closest to p (NaN for a zero-length segment).
cv::Point3f closestPointOnSegment(const cv::Point3f& a, const cv::Point3f& b, const cv::Point3f& p);

}  // namespace velkora
