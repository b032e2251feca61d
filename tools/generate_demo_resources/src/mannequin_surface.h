#pragma once
// The mannequin's surface as one closed triangle mesh: oriented samples of the implicit
// solid, our Poisson reconstruction, the largest component snapped back onto the solid,
// and a simplification that keeps the head finer than the body.

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace velkora::demo {

struct SurfaceSettings {
    double sampleSpacing = 0.004;  // grid step of the oriented samples
    int depth = 9;                 // reconstruction depth
    size_t targetFaces = 34000;
    float headWeight = 200.f;  // collapse-cost factor of the head, the body's being 1
};

struct TriangleSurface {
    std::vector<cv::Point3f> vertices;
    std::vector<std::vector<size_t>> faces;
};

// Points where the solid's distance changes sign along the edges of a regular grid,
// with the solid's normals there; the same points in the same order on every run.
void sampleMannequin(double spacing, std::vector<cv::Point3f>& points, std::vector<cv::Point3f>& normals);

TriangleSurface buildMannequinSurface(const SurfaceSettings& settings);

}  // namespace velkora::demo
