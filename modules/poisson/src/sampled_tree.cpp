/*
 * Prepares the input of the solver: it scales the cloud into the unit cube, merges the points into
 * octree samples and spreads their normals over the tree as a vector field. Densities are
 * estimated first, since they decide at which depth each normal is spread. The tree is finalized
 * last, after which the field is renumbered to match it.
 */
#include "velkora/poisson/sampled_tree.h"

#include <algorithm>
#include <cmath>

#include "velkora/core/check.h"
#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {
namespace {

bool finitePoint(const cv::Point3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

UnitCubeFit boundingCubeTransform(const std::vector<cv::Point3f>& cloud, float scaleFactor) {
    bool any = false;
    cv::Point3f lo, hi;
    for (const cv::Point3f& p : cloud) {
        // Points that are not finite stay out of the box but remain in the cloud; insertSamples
        // drops them later.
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
    // Written as a negated comparison so that a NaN side fails too. The reciprocal is tested as a
    // float because a tiny side can have an inverse that only a double holds.
    if (!(side > 0) || !std::isfinite(side) || !std::isfinite(float(inv)))
        raisePoissonError("[ERROR] The bounding box of the points has no positive finite extent\n");
    UnitCubeFit fit;
    fit.scale = static_cast<float>(inv);
    // Centres the box in the cube. For x from 2 to 6 and a scale factor of 1.1 the side is 4.4 and
    // the shift -1.8, so the ends land at 0.2 / 4.4 and 4.2 / 4.4, leaving equal margins.
    fit.shift = cv::Point3f(side / 2 - (lo.x + hi.x) / 2, side / 2 - (lo.y + hi.y) / 2, side / 2 - (lo.z + hi.z) / 2);
    return fit;
}


SampledTree buildSampledTree(const std::vector<cv::Point3f>& cloud, const std::vector<cv::Point3f>& normals,
                             const ReconstructionConfig& config) {
    VK_CHECK_EQ(cloud.size(), normals.size());
    if (cloud.empty()) raisePoissonError("[ERROR] Empty point cloud\n");
    SampledTree out;
    out.tree = std::make_unique<FEMTree>(config.allocatorBlockSize);
    FEMTree& tree = *out.tree;
    const UnitCubeFit fit = boundingCubeTransform(cloud, config.scale);

    std::vector<PointSample>& samples = out.samples;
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
    // The density pass indexes an array of nodeCount() entries by node index, so the nodes are
    // numbered before it starts.
    tree.renumberNodes();
    float& pointWeightSum = out.pointWeightSum;
    NormalField& normalField = out.normalField;
    {
        const DensityEstimator density = buildDensityEstimator(tree, samples, kernelDepth, config.samplesPerNode, 1);
        normalField = setNormalField(tree, samples, sampleData, density, pointWeightSum);
    }
    // Reverses every vector, and with it the sign of the constraints built from the field.
    for (size_t i = 0; i < normalField.size(); ++i) normalField.entry(i) *= -1.f;
    sampleData.clear();
    sampleData.shrink_to_fit();

    // The test picks out nodes that carry a nonzero vector; an entry whose contributions cancelled
    // counts as empty.
    const std::vector<int> map = tree.finalize(config.fullDepth, [&](const RegularTreeNode* n) {
        const cv::Point3f* v = normalField.find(n);
        return v && !(v->x == 0.f && v->y == 0.f && v->z == 0.f);
    });
    // Field entries are tied to node indices, which have just changed. Samples hold node pointers
    // and need no such step.
    normalField.reorder(map, static_cast<size_t>(tree.sortedCount()));

    out.fit = fit;
    return out;
}

}  // namespace velkora::poisson
