/*
 * Runs the whole reconstruction, from oriented points to a polygon mesh. The points are fitted
 * into the unit cube and sorted into an octree, the normals become the right-hand side of a linear
 * system, and its solution is a scalar function over the cube. The mesh is the level set of that
 * function at its average value over the samples, mapped back to model coordinates. Each stage
 * reads what the one before produced, and failures leave as exceptions rather than as a return
 * code.
 */
#include "velkora/poisson/poisson_reconstruction.h"

#include <array>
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
namespace {

// The inverse of the unit-cube fit as a 4 x 4 matrix stored column by column:
// the 3 x 3 part inverted by cofactors, in float.
std::array<float, 16> unitCubeToModel(const UnitCubeFit& fit) {
    float a[3][3] = {{fit.scale, 0, 0}, {0, fit.scale, 0}, {0, 0, fit.scale}};
    const float t[3] = {fit.scale * fit.shift.x, fit.scale * fit.shift.y, fit.scale * fit.shift.z};
    float inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the row from c and the column from r gives the transposed cofactors directly,
            // and the cyclic indices already carry the alternating signs.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
        }
    const float det = a[0][0] * inv[0][0] + a[0][1] * inv[1][0] + a[0][2] * inv[2][0];
    std::array<float, 16> m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[size_t(4 * c + r)] = inv[r][c] / det;
        // The inverse translation is minus the inverted linear part times t. With scale 0.5 and
        // shift 1, t is 0.5, the diagonal 2 and this entry -1, so a model coordinate 1 goes to 1
        // in the cube and back to 2 * 1 - 1 = 1.
        m[size_t(12 + r)] = -(m[size_t(r)] * t[0] + m[size_t(4 + r)] * t[1] + m[size_t(8 + r)] * t[2]);
    }
    m[15] = 1.f;
    return m;
}

}  // namespace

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
    // The field is needed only for the constraints, so it is replaced by an empty one before the
    // solve takes its own memory.
    normalField = NormalField();

    ApproximatePointInterpolationInfo info =
        buildPointInterpolationInfo(tree, samples, config.targetValue, config.pointWeight * pointWeightSum);
    // Adds to the constraints already accumulated from the normals; both parts must be in place
    // before the solve.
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

    // Each sample writes its own slot and the sums are formed serially afterwards, so the rounding
    // of the iso-value does not depend on how the threads were scheduled. Every chunk builds its
    // own evaluator because lookups change its cache.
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
    // Weights 1 and 3 with solution values 0.2 and 0.6 give (0.2 + 1.8) / 4 = 0.5. Without a
    // weighted sample this is 0 / 0, which the next test rejects.
    const float isoValue = static_cast<float>(valueSum / weightSum);
    if (!std::isfinite(isoValue)) raisePoissonError("[ERROR] Non-finite iso-value\n");
    samples.clear();

    extractIsoMesh(&outVertices, &outPolygons, tree, solution, isoValue, unitCubeToModel(fit));
    return 1;
}

}  // namespace velkora::poisson
