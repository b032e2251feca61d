#pragma once
// Closing a planar cut: a mesh ending in an open ring in a plane z = const gets a cap
// triangulated by two monotone sweeps and refined.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"

namespace velkora {

struct CutPlaneParameters {
    bool reverseCapOrientation = false;  // false: cap triangles clockwise in (x, y)
    float cutThickness = 0.f;            // extrusion along z before capping, above 1e-5 only
    double minEdgeLength = 0.0;          // cap triangles with a shorter edge are never split
    double maxEdgeLength = 0.0;          // longer longest edges are always split
    double refineEdgeLength = 0.0;       // quality splits need a longest edge at least this long
    double qualityRatio = 0.0;           // quality split: ratio * circumradius > shortest edge
    cv::Point2d capUv;                   // UV of every corner of every added face
};

// A point of the cut polygon; the polygon runs counter-clockwise along `next`.
struct ContourPoint {
    float x = 0.f, y = 0.f;
    int type = -1;   // 0 regular, 1 upper reflex, 2 upper convex, 3 lower reflex, 4 lower convex
    int prev = -1;   // previous point of the same loop
    int next = -1;   // next point of the same loop
    int vertex = -1; // the mesh vertex it stands for
    int spare = -1;
    int anchor = 0;  // sweeps: the edge's anchor point; triangulation: the chain mark
};

class CutMeshPlaneModifier {
public:
    // Copies the parameters; the edge lengths come from the mesh's mean edge length
    // (minEdgeLength: its shortest edge). A mesh without faces gives zero lengths.
    CutMeshPlaneModifier(const Mesh& mesh, const CutPlaneParameters& parameters, double maxFactor,
                         double refineFactor);
    const CutPlaneParameters& parameters() const { return parameters_; }

private:
    CutPlaneParameters parameters_;
    const Mesh* mesh_;
};

// Appends the cap of the closed polygon `contour` to `faces` (refined, with new
// vertices appended to `vertices`). uvMapping and faceFlags, when given, stay in step
// with faces: added faces get capUv; flags are true for strip and split faces and false
// for cap faces. contours (vertex loops) follow the border splits. False, logged, on a
// polygon that cannot be capped (fewer than three points, clockwise, malformed links)
// or a mesh without faces; what earlier steps added stays.
bool CapPlaneCut(CutPlaneParameters parameters, std::vector<ContourPoint>& contour,
                 std::vector<cv::Point3f>& vertices, std::vector<std::vector<size_t>>& faces,
                 std::vector<std::vector<size_t>>* contours = nullptr,
                 std::vector<std::vector<cv::Point2d>>* uvMapping = nullptr, std::vector<bool>* faceFlags = nullptr);

}  // namespace velkora
