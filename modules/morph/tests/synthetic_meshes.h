#pragma once
// Small analytic meshes shared by the morph tests.

#include <vector>

#include "velkora/core/mesh.h"

namespace velkora::testing {

// Unit icosphere (radius 1 at the origin) after `subdivisions` 4-to-1 splits.
Mesh icosphere(int subdivisions, float radius = 1.f);
// The icosphere scaled by (a, b, c) on the axes.
Mesh ellipsoid(int subdivisions, float a, float b, float c);
// An open cylinder around the y axis (a crude body), rings x segments, with planar UVs
// (u around, v along) one UV list per face.
Mesh tubeBody(int rings, int segments, float radius, float height);
// R (s p) + t for every point, R the rotation of rvec.
std::vector<cv::Point3f> similarity(const std::vector<cv::Point3f>& points, float s, const cv::Vec3d& rvec,
                                    const cv::Point3f& t);
// A flat grid in the z = 0 plane, (nx + 1) x (ny + 1) vertices of spacing `step`.
Mesh planeGrid(int nx, int ny, float step);

}  // namespace velkora::testing
