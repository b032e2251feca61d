#pragma once
// The pieces of the iso-surface between cells and triangles: iso-edges on
// faces, the marching-squares table, the mesh store, and how one closed loop
// of iso-vertices becomes triangles.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

namespace velkora::poisson {

// A directed segment of the iso-curve on a face, between the keys of two
// iso-vertices.
struct IsoEdge {
    uint64_t start = 0, end = 0;
    bool operator==(const IsoEdge& o) const { return start == o.start && end == o.end; }
};

// The segments of one face (at most two).
struct FaceIsoEdges {
    IsoEdge edges[2];
    int count = 0;
    void add(const IsoEdge& e) { edges[count++] = e; }
};

// Segments (from square edge, to square edge) of a face's 4-bit index: the
// corners below the iso-value lie on a segment's right in the face's frame,
// and on the two ambiguous faces the corners below stay connected.
struct SquareSegments {
    int count;
    int segment[2][2];
};
const SquareSegments& squareSegments(int faceIndex);

// Vertices and polygons as the extraction appends them; a polygon is a list
// of vertex numbers (all triangles here), stored flat.
class CoredVectorMeshData {
public:
    int appendVertex(const cv::Point3f& p) {
        vertices_.push_back(p);
        return static_cast<int>(vertices_.size()) - 1;
    }
    void appendPolygon(std::initializer_list<int> polygon) {
        indices_.insert(indices_.end(), polygon.begin(), polygon.end());
        starts_.push_back(static_cast<int64_t>(indices_.size()));
    }
    size_t vertexCount() const { return vertices_.size(); }
    size_t polygonCount() const { return starts_.size() - 1; }
    const cv::Point3f& vertex(size_t i) const { return vertices_[i]; }
    // Vertex numbers of polygon i.
    std::pair<const int*, const int*> polygon(size_t i) const {
        return {indices_.data() + starts_[i], indices_.data() + starts_[i + 1]};
    }

private:
    std::vector<cv::Point3f> vertices_;
    std::vector<int> indices_;
    std::vector<int64_t> starts_{0};
};

// Triangulation of a closed polygon (point indices) with the least total
// triangle area; n - 2 triangles for n >= 3.
std::vector<std::array<int, 3>> minAreaTriangulation(const std::vector<cv::Point3f>& points);

using IsoPolygon = std::vector<std::pair<int, cv::Point3f>>;

// How a loop of n vertices becomes triangles: returns whether it needs a
// barycentre fan, else appends its triangles (loop positions, stored order).
// Planning only reads the loop, so loops can be planned in parallel and
// added in order.
bool planIsoPolygon(const std::pair<int, cv::Point3f>* polygon, int n, std::vector<std::array<int, 3>>& triangles);
// Adds a planned loop; the same result as addIsoPolygon.
int commitIsoPolygon(CoredVectorMeshData& mesh, const std::pair<int, cv::Point3f>* polygon, int n, bool barycentre,
                     const std::array<int, 3>* triangles, int triangleCount, int& nextVertexIndex, bool barycentreNow);

// One loop of iso-vertices (vertex number, position) becomes triangles stored
// opposite to the loop. A loop of four or more with two non-neighbouring
// vertices that share an exact coordinate gets a barycentre and a fan around
// it; until `barycentreNow` such a loop is refused with -1 so it can wait
// until the end of its slab. Otherwise returns the number of triangles (a
// negative value for fewer than three vertices, which add nothing).
int addIsoPolygon(CoredVectorMeshData& mesh, const IsoPolygon& polygon, int& nextVertexIndex, bool barycentreNow);

}  // namespace velkora::poisson
