#pragma once
// Fixtures of the pipeline's head tests: a head-shaped geometry image in the
// cylinder-with-hat unwrapping and mesh edge counts.

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/pipeline/cylinder_pipeline_parameters.h"
#include "velkora/pipeline/cylinder_uv_mapping.h"

namespace velkora::testing {

// Radius of the head around the cylinder axis at height y and column angle theta: a
// skull narrowing into a neck, a little wider than deep, with a nose at the face column.
inline float headRadius(float theta, float y) {
    const float skull = 0.085f * std::sqrt(std::max(0.f, 1.f - std::pow((y + 0.1f) / 0.2f, 2.f) * 0.55f));
    const float blend = 1.f / (1.f + std::exp(-(y - 0.12f) / 0.012f));  // skull to neck
    const float base = skull * (1.f - blend) + 0.052f * blend;
    const float oval = 1.f + 0.08f * std::cos(2.f * theta);
    const float nose = 0.018f * std::exp(-std::pow((theta + float(CV_PI)) / 0.18f, 2.f) - std::pow(y / 0.025f, 2.f));
    return base * oval + nose;
}

// The geometry image of that head: the hat rounds off the skull's top edge.
inline cv::Mat headGeometry(const CylinderPipelineParameters& p = CylinderPipelineParameters()) {
    cv::Mat geometry(p.hatRows + p.cylinderRows, p.cylinderColumns, CV_32FC1);
    for (int row = 0; row < geometry.rows; ++row)
        for (int i = 0; i < geometry.cols; ++i) {
            const float theta = cylinderColumnAngle(static_cast<float>(i), geometry.cols);
            if (row < p.hatRows) {
                const float phi = float(row + 1) / float(p.hatRows) * float(CV_PI / 2);
                geometry.at<float>(row, i) = headRadius(theta, p.cylinderTopY) * (0.92f + 0.08f * std::sin(phi));
            } else {
                const float y = float(row - p.hatRows + 1) / float(p.cylinderRows) * (p.cylinderBottomY - p.cylinderTopY) +
                                p.cylinderTopY;
                geometry.at<float>(row, i) = headRadius(theta, y);
            }
        }
    return geometry;
}

// How many faces each undirected edge has, and how often each directed edge occurs.
struct EdgeCounts {
    std::map<std::pair<size_t, size_t>, int> undirected;
    std::map<std::pair<size_t, size_t>, int> directed;
};

inline EdgeCounts countEdges(const std::vector<std::vector<size_t>>& faces) {
    EdgeCounts counts;
    for (const auto& f : faces)
        for (size_t k = 0; k < f.size(); ++k) {
            const size_t a = f[k], b = f[(k + 1) % f.size()];
            ++counts.undirected[std::minmax(a, b)];
            ++counts.directed[{a, b}];
        }
    return counts;
}

// Edges of other than two faces, and directed edges used twice (flipped neighbours).
inline int nonManifoldEdges(const EdgeCounts& counts) {
    int n = 0;
    for (const auto& e : counts.undirected) n += e.second != 2;
    return n;
}
inline int repeatedDirectedEdges(const EdgeCounts& counts) {
    int n = 0;
    for (const auto& e : counts.directed) n += e.second > 1;
    return n;
}

}  // namespace velkora::testing
