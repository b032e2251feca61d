#include "velkora/poisson/poisson_reconstruction.h"

#include <cmath>
#include <limits>

#include "velkora/core/check.h"
#include "velkora/poisson/fem_system.h"
#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/iso_surface.h"
#include "velkora/poisson/multigrid_solver.h"
#include "velkora/poisson/point_interpolation.h"
#include "velkora/poisson/samples.h"
#include "velkora/poisson/solution_evaluator.h"

namespace velkora::poisson {
namespace {

bool finitePoint(const cv::Point3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Maps the bounding box of the finite points into the unit cube: its centre
// to (0.5, 0.5, 0.5), its largest side to 1 / scaleFactor.
struct UnitCubeFit {
    float scale;          // 1 / cube side
    cv::Point3f shift;    // added before scaling
};

UnitCubeFit boundingCubeTransform(const std::vector<cv::Point3f>& cloud, float scaleFactor) {
    bool any = false;
    cv::Point3f lo, hi;
    for (const cv::Point3f& p : cloud) {
        if (!finitePoint(p)) continue;
        if (!any) {
            lo = hi = p;
            any = true;
            continue;
        }
        lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y), lo.z = std::min(lo.z, p.z);
        hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y), hi.z = std::max(hi.z, p.z);
    }
    if (!any) raisePoissonError("[ERROR] No point with finite coordinates\n");
    const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    const float side = extent * scaleFactor;
    const double inv = 1.0 / double(side);
    if (!(side > 0) || !std::isfinite(side) || !std::isfinite(float(inv)))
        raisePoissonError("[ERROR] The bounding box of the points has no positive finite extent\n");
    UnitCubeFit fit;
    fit.scale = static_cast<float>(inv);
    fit.shift = cv::Point3f(side / 2 - (lo.x + hi.x) / 2, side / 2 - (lo.y + hi.y) / 2, side / 2 - (lo.z + hi.z) / 2);
    return fit;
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
    if (cloud.empty()) raisePoissonError("[ERROR] Empty point cloud\n");
    FEMTree tree(config.allocatorBlockSize);
    const UnitCubeFit fit = boundingCubeTransform(cloud, config.scale);

    std::vector<PointSample> samples;
    std::vector<cv::Point3f> sampleData;
    {
        std::vector<OrientedPoint> records(cloud.size());
        for (size_t i = 0; i < cloud.size(); ++i) {
            const cv::Point3f& p = cloud[i];
            // The fit's linear part is a multiple of the identity, so normals map unchanged.
            records[i].position = cv::Point3f(fit.scale * p.x + fit.scale * fit.shift.x,
                                              fit.scale * p.y + fit.scale * fit.shift.y,
                                              fit.scale * p.z + fit.scale * fit.shift.z);
            records[i].normal = normals[i];
        }
        insertSamples(tree, records, config.depth, samples, sampleData);
    }
    bool anyWeight = false;
    for (const PointSample& s : samples) anyWeight = anyWeight || s.weight > 0;
    if (!anyWeight) raisePoissonError("[ERROR] No point with a usable normal\n");

    const int kernelDepth = config.kernelDepth;
    tree.renumberNodes();
    float pointWeightSum = 0.f;
    NormalField normalField;
    {
        const DensityEstimator density = buildDensityEstimator(tree, samples, kernelDepth, config.samplesPerNode, 1);
        normalField = setNormalField(tree, samples, sampleData, density, pointWeightSum);
    }
    for (size_t i = 0; i < normalField.size(); ++i) normalField.entry(i) *= -1.f;
    sampleData.clear();
    sampleData.shrink_to_fit();

    const std::vector<int> map = tree.finalize(config.fullDepth, [&](const RegularTreeNode* n) {
        const cv::Point3f* v = normalField.find(n);
        return v && !(v->x == 0.f && v->y == 0.f && v->z == 0.f);
    });
    normalField.reorder(map, static_cast<size_t>(tree.sortedCount()));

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

    double valueSum = 0.0, weightSum = 0.0;
    {
        SolutionEvaluator evaluator(tree, solution);
        for (const PointSample& s : samples) {
            if (!(s.weight > 0)) continue;
            const cv::Point3f m = s.mean();
            valueSum += double(s.weight) * evaluator.value(cv::Point3d(m.x, m.y, m.z));
            weightSum += s.weight;
        }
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
