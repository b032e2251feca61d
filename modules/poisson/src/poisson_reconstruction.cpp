#include "velkora/poisson/poisson_reconstruction.h"

#include <cmath>
#include <limits>

#include "parallel_chunks.h"
#include "velkora/core/check.h"
#include "velkora/poisson/fem_system.h"
#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/iso_surface.h"
#include "velkora/poisson/multigrid_solver.h"
#include "velkora/poisson/point_interpolation.h"
#include "velkora/poisson/sampled_tree.h"
#include "velkora/poisson/samples.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
int poissonReconstruction(const std::vector<cv::Point3f>& cloud, const std::vector<cv::Point3f>& normals,
                          std::vector<cv::Point3f>& outVertices, std::vector<std::vector<uint64_t>>& outPolygons,
                          int /*unused*/) {
    VK_CHECK_EQ(cloud.size(), normals.size());
    return runPoissonReconstruction(cloud, normals, outVertices, outPolygons, defaultReconstructionConfig());
}

int runPoissonReconstruction(const std::vector<cv::Point3f>& cloud, const std::vector<cv::Point3f>& normals,
                             std::vector<cv::Point3f>& outVertices, std::vector<std::vector<uint64_t>>& outPolygons,
                             const ReconstructionConfig& config) {
    VK_CHECK_EQ(cloud.size(), normals.size());
    SampledTree sampled = buildSampledTree(cloud, normals, config);
    FEMTree& tree = *sampled.tree;
    std::vector<PointSample>& samples = sampled.samples;
    NormalField& normalField = sampled.normalField;
    const float pointWeightSum = sampled.pointWeightSum;
    const UnitCubeFit fit = sampled.fit;

    std::vector<float> constraints(static_cast<size_t>(tree.sortedCount()), 0.f);
    addNormalFieldConstraints(tree, normalField, constraints, config.depth);
    normalField = NormalField();

    ApproximatePointInterpolationInfo info =
        buildPointInterpolationInfo(tree, samples, config.targetValue, config.pointWeight * pointWeightSum);
    addPointInterpolationConstraints(tree, constraints, config.depth, info);

    MultigridSettings settings;
    settings.iters = config.iters;
    settings.cgAccuracy = double(config.cgAccuracy);
    settings.baseDepth = config.baseDepth;
    settings.baseVCycles = config.baseVCycles;
    std::vector<float> solution = solvePoissonSystem(tree, constraints, config.depth, settings, &info);
    constraints = std::vector<float>();
    for (float v : solution)
        if (!std::isfinite(v)) raisePoissonError("[ERROR] Non-finite coefficient in the solution\n");

    std::vector<double> values(samples.size(), 0.0);
    parallelChunks(0, static_cast<int>(samples.size()), 4096, [&](int b, int e) {
        SolutionEvaluator evaluator(tree, solution);
        for (int i = b; i < e; ++i) {
            const PointSample& s = samples[static_cast<size_t>(i)];
            if (!(s.weight > 0)) continue;
            const cv::Point3f m = s.mean();
            values[static_cast<size_t>(i)] = double(s.weight) * evaluator.value(cv::Point3d(m.x, m.y, m.z));
        }
    });
    double valueSum = 0.0, weightSum = 0.0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!(samples[i].weight > 0)) continue;
        valueSum += values[i];
        weightSum += samples[i].weight;
    }
    const float isoValue = static_cast<float>(valueSum / weightSum);
    if (!std::isfinite(isoValue)) raisePoissonError("[ERROR] Non-finite iso-value\n");
    samples.clear();

    const IsoMesh mesh = extractIsoSurface(tree, solution, isoValue);
    outVertices.resize(mesh.vertices.size());
    const double inv = 1.0 / double(fit.scale);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const cv::Point3f& p = mesh.vertices[i];
        outVertices[i] = cv::Point3f(static_cast<float>(p.x * inv - fit.shift.x), static_cast<float>(p.y * inv - fit.shift.y),
                                     static_cast<float>(p.z * inv - fit.shift.z));
    }
    outPolygons.assign(mesh.triangles.size(), {});
    for (size_t i = 0; i < mesh.triangles.size(); ++i)
        outPolygons[i] = {mesh.triangles[i][0], mesh.triangles[i][1], mesh.triangles[i][2]};
    return 1;
}

}  // namespace velkora::poisson
