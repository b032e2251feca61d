/*
 * Turns oriented points into octree samples and then into a smooth vector field whose resolution
 * follows the local sampling density. Points that share a cell are merged into one sample with
 * summed position and normal. The samples are splatted into a density estimate over the coarser
 * depths, and that estimate gives each sample a fractional depth and a weight. The normals are
 * then splatted at the two depths around it. All splats and lookups share the same quadratic
 * weights over a 3 x 3 x 3 window of nodes, so an estimate is read back with the weights it was
 * written with.
 */
#include "velkora/poisson/samples.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {
namespace {

constexpr double kDensityScale = 32.0 / 19.0;

// Gives the lower corner and width of a node in unit-cube coordinates: depth 3 and offset 5 give
// width 0.125 and start 0.625.
void nodeCell(const FEMTree& tree, const RegularTreeNode* n, double start[3], double& width) {
    const int L = tree.localDepth(n);
    int off[3];
    tree.localOffset(n, off);
    width = std::ldexp(1.0, -L);
    for (int d = 0; d < 3; ++d) start[d] = off[d] * width;
}

void weightsAt(const FEMTree& tree, const RegularTreeNode* n, const cv::Point3f& p, double w[3][3]) {
    double start[3], width;
    nodeCell(tree, n, start, width);
    const double pp[3] = {p.x, p.y, p.z};
    for (int d = 0; d < 3; ++d) quadraticWeights(pp[d], start[d], width, w[d]);
}

using Key3 = NeighborKey<1, 1>;

float densityAt(FEMTree& tree, const DensityEstimator& density, Key3& key, RegularTreeNode* n, const cv::Point3f& p) {
    // Asks for the window without creating nodes, so a density query leaves the tree unchanged;
    // window nodes without an entry add nothing.
    auto& win = key.get(n, false);
    double w[3][3];
    weightsAt(tree, n, p, w);
    float sum = 0.f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const float* v = density.find(win.n[i][j][k]);
                if (v) sum += static_cast<float>(*v * w[0][i] * w[1][j] * w[2][k]);
            }
    return sum;
}

SampleDepth depthAndWeight(FEMTree& tree, const DensityEstimator& density, Key3& key, RegularTreeNode* n,
                           const cv::Point3f& p) {
    // The estimator holds values down to its kernel depth only, so finer nodes are replaced by
    // their ancestor there.
    const int K = density.kernelDepth();
    while (tree.localDepth(n) > K && n->parent) n = n->parent;
    // The factor by which the density is expected to change per depth: for a surface, with
    // co-dimension 1, it is 4.
    const double base = std::pow(2.0, 3 - density.coDimension());
    float c = densityAt(tree, density, key, n, p);
    double d;
    int lastPositive = c > 0 ? tree.localDepth(n) : -1;
    if (c >= 1.f) {
        // Dense enough at this depth, so the depth is extrapolated beyond it. A density of 16 at
        // depth 5 with base 4 gives 5 + 2 = 7.
        d = std::log(double(c)) / std::log(base) + tree.localDepth(n);
    } else {
        float e = c;
        // Too sparse: climb until the density reaches 1, keeping the previous value in e so that
        // the crossing can be placed between the two depths.
        while (c < 1.f && n != tree.spaceRoot() && n->parent) {
            n = n->parent;
            e = c;
            c = densityAt(tree, density, key, n, p);
            if (c > 0) lastPositive = tree.localDepth(n);
        }
        // Interpolates with the growth actually measured. Densities 0.5 at depth 5 and 2 at depth
        // 4 give log 2 / log 4 = 0.5, so the depth is 4.5.
        d = std::log(double(c)) / std::log(double(c) / double(e)) + tree.localDepth(n);
        // A zero estimate or one that stopped growing gives a zero or infinite
        // logarithm; keep the last level that still saw samples.
        if (!std::isfinite(d)) d = lastPositive >= 0 ? lastPositive : K;
    }
    return SampleDepth{d, static_cast<float>(std::pow(base, -d))};
}

}  // namespace

// Weights of the lower neighbour, the cell itself and the upper neighbour along one axis. They sum
// to 1, so a splat keeps its total: the middle of a cell gives 0.125, 0.75, 0.125 and its lower
// face 0.5, 0.5, 0.
void quadraticWeights(double p, double start, double width, double w[3]) {
    const double m = (p - start) / width, o = 1.0 - m;
    w[0] = o * o / 2;
    w[1] = ((m + 1) * o + (o + 1) * m) / 2;
    w[2] = m * m / 2;
}

// Normalizes the normal in place and returns 1, or returns -1 for a normal without a usable
// direction, which the caller must then drop.
float sampleWeight(cv::Point3f& normal) {
    // An infinite component has no direction and would spread NaN through the solve.
    if (std::isinf(normal.x) || std::isinf(normal.y) || std::isinf(normal.z)) return -1.f;
    float l = std::sqrt(0.f + normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    // Infinities are already excluded, so NaN here means that a component was NaN.
    if (std::isnan(l)) return -1.f;
    if (l == 0.f || std::isinf(l)) {
        // The squares under- or overflowed: measure the normal scaled to its largest component.
        const float m = std::max({std::fabs(normal.x), std::fabs(normal.y), std::fabs(normal.z)});
        if (m == 0.f) return -1.f;
        // For (3e-30, 4e-30, 0) the squares vanish in float. Scaled by the largest component it
        // becomes (0.75, 1, 0) with length 1.25, and ends as (0.6, 0.8, 0).
        normal /= m;
        l = std::sqrt(0.f + normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    }
    normal /= l;
    return 1.f;
}

// Sorts each usable point into its node at the given depth, creating nodes on the way. Entry i of
// samples and entry i of sampleData belong together: the first sums positions, the second unit
// normals. Rejected points are counted and reported once at the end.
InsertionCounts insertSamples(FEMTree& tree, const std::vector<OrientedPoint>& points, int depth,
                              std::vector<PointSample>& samples, std::vector<cv::Point3f>& sampleData) {
    InsertionCounts counts;
    std::vector<int> sampleOf;
    for (const OrientedPoint& record : points) {
        cv::Point3f p = record.position, n = record.normal;
        const float w = sampleWeight(n);
        if (!(w > 0)) {
            ++counts.bad;
            continue;
        }
        // Has to precede the range test, which a NaN coordinate would pass because its comparisons
        // are all false.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            ++counts.bad;
            continue;
        }
        if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1 || p.z < 0 || p.z > 1) {
            ++counts.outOfBound;
            continue;
        }
        RegularTreeNode* node = tree.spaceRoot();
        double centre[3] = {0.5, 0.5, 0.5}, width = 1.0;
        const double pp[3] = {p.x, p.y, p.z};
        for (int l = 0; l < depth; ++l) {
            if (!node->children) tree.initChildren(node);
            int c = 0;
            width /= 2;
            for (int d = 0; d < 3; ++d) {
                // Bit d of the child index is set for the upper half, and a point exactly on the
                // centre goes to the lower one. For 0.7 the centre moves from 0.5 to 0.75 and then
                // to 0.625.
                if (pp[d] > centre[d]) {
                    c |= 1 << d;
                    centre[d] += width / 2;
                } else {
                    centre[d] -= width / 2;
                }
            }
            node = node->children + c;
        }
        const size_t idx = static_cast<size_t>(node->nodeData.nodeIndex);
        // Descending creates nodes with new indices, so the table from node index to sample grows
        // on demand, with -1 for nodes without a sample.
        if (idx >= sampleOf.size()) sampleOf.resize(idx + 1, -1);
        if (sampleOf[idx] < 0) {
            sampleOf[idx] = static_cast<int>(samples.size());
            PointSample s;
            s.node = node;
            samples.push_back(s);
            sampleData.push_back(cv::Point3f(0, 0, 0));
        }
        PointSample& s = samples[static_cast<size_t>(sampleOf[idx])];
        s.positionSum += p * w;
        s.weight += w;
        sampleData[static_cast<size_t>(sampleOf[idx])] += n * w;
        ++counts.inserted;
    }
    if (counts.outOfBound) poissonWarning("[WARNING] Found out-of-bound points: %d\n", counts.outOfBound);
    if (counts.bad) poissonWarning("[WARNING] Found bad data: %d\n", counts.bad);
    return counts;
}

// Splats the sample weights into every depth from the kernel depth up to the root. A single
// bottom-up walk does this, with each child's samples merged into one mean point, so the cost
// follows the number of nodes rather than samples times depths.
DensityEstimator buildDensityEstimator(FEMTree& tree, const std::vector<PointSample>& samples, int kernelDepth,
                                       float samplesPerNode, int coDimension) {
    // The kernel depth cannot exceed the tree's height, and anything below 1 becomes 0, where only
    // the root cell is splatted.
    int K = std::min(kernelDepth, FEMTree::height(tree.spaceRoot()));
    if (K < 1) K = 0;
    DensityEstimator density(K, coDimension);
    Key3 key(tree, K + tree.depthOffset(), tree.spaceRoot());
    std::vector<int> sampleOf(static_cast<size_t>(tree.nodeCount()), -1);
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].weight > 0) sampleOf[static_cast<size_t>(samples[i].node->nodeData.nodeIndex)] = int(i);

    auto splat = [&](RegularTreeNode* n, const cv::Point3f& p, float w) {
        auto& win = key.get(n, true);
        // Fetching the window may have created nodes, and the estimator must cover their indices
        // before at() is called.
        density.growIndices(static_cast<size_t>(tree.nodeCount()));
        double q[3][3];
        weightsAt(tree, n, p, q);
        const float sw = static_cast<float>(kDensityScale) * w;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    if (RegularTreeNode* e = win.n[i][j][k]) density.at(e) += static_cast<float>(sw * q[0][i] * q[1][j] * q[2][k]);
    };
    struct Aggregate {
        cv::Point3f sum{0, 0, 0};
        float weight = 0.f;
    };
    std::function<Aggregate(RegularTreeNode*)> visit = [&](RegularTreeNode* n) -> Aggregate {
        Aggregate a;
        if (n->children) {
            for (int c = 0; c < 8; ++c) {
                const Aggregate ca = visit(n->children + c);
                // The weight is divided by the wanted samples per node, which makes a density of 1
                // mean just enough samples: weight 6 at 1.5 per node splats 4, times the scale.
                if (tree.localDepth(n) <= K && ca.weight > 0) splat(n, ca.sum / ca.weight, ca.weight / samplesPerNode);
                a.sum += ca.sum;
                a.weight += ca.weight;
            }
            return a;
        }
        const size_t idx = static_cast<size_t>(n->nodeData.nodeIndex);
        // Nodes created by splats during the walk have indices past the end of this table and hold
        // no sample.
        if (idx < sampleOf.size() && sampleOf[idx] >= 0) {
            const PointSample& s = samples[static_cast<size_t>(sampleOf[idx])];
            a.sum = s.positionSum;
            a.weight = s.weight;
            if (tree.localDepth(n) <= K && s.weight > 0) splat(n, s.mean(), s.weight / samplesPerNode);
        }
        return a;
    };
    visit(tree.spaceRoot());
    return density;
}

// Reads the density at exactly the given node, without climbing to the kernel depth as
// sampleDepthAndWeight does. Both build a new key per call, whereas setNormalField keeps one for
// all its samples.
float samplesPerNodeAt(FEMTree& tree, const DensityEstimator& density, RegularTreeNode* node, const cv::Point3f& p) {
    Key3 key(tree, FEMTree::height(tree.treeRoot()) + 1, tree.spaceRoot());
    return densityAt(tree, density, key, node, p);
}

SampleDepth sampleDepthAndWeight(FEMTree& tree, const DensityEstimator& density, RegularTreeNode* node,
                                 const cv::Point3f& p) {
    Key3 key(tree, FEMTree::height(tree.treeRoot()) + 1, tree.spaceRoot());
    return depthAndWeight(tree, density, key, node, p);
}

// Spreads each sample's normal over the nodes around it and returns the field. It also sets
// pointWeightSum, the average of the density weights over the samples.
NormalField setNormalField(FEMTree& tree, const std::vector<PointSample>& samples,
                           const std::vector<cv::Point3f>& sampleData, const DensityEstimator& density,
                           float& pointWeightSum) {
    const int H = FEMTree::height(tree.spaceRoot());
    const int K = density.kernelDepth();
    Key3 key(tree, H + tree.depthOffset(), tree.spaceRoot());
    NormalField field;
    float weightedSum = 0.f, weightSum = 0.f;

    auto splatAt = [&](RegularTreeNode* n, const cv::Point3f& p, const cv::Point3f& u) {
        auto& win = key.get(n, true);
        double q[3][3];
        weightsAt(tree, n, p, q);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    RegularTreeNode* e = win.n[i][j][k];
                    if (!FEMTree::isActive(e)) continue;
                    field.at(e) += u * static_cast<float>(q[0][i] * q[1][j] * q[2][k]);
                }
    };

    for (size_t s = 0; s < samples.size(); ++s) {
        const float W = samples[s].weight;
        if (!(W > 0)) continue;
        const cv::Point3f p = samples[s].mean();
        cv::Point3f n = sampleData[s];
        const float l = std::sqrt(0.f + n.x * n.x + n.y * n.y + n.z * n.z);
        // Opposing normals in one cell can cancel; without a direction the sample adds nothing,
        // not even to the weight totals.
        if (l == 0.f) continue;
        // Keeps only the direction of the summed normals and gives it the length of the sample
        // weight.
        n *= W / l;
        weightSum += W;
        if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1 || p.z < 0 || p.z > 1) {
            poissonWarning("[WARNING] FEMTree:setNormalField: Point sample is out of bounds: %g %g %g\n", p.x, p.y, p.z);
            continue;
        }
        // Descend to the kernel depth along p.
        RegularTreeNode* node = tree.spaceRoot();
        double centre[3] = {0.5, 0.5, 0.5}, width = 1.0;
        const double pp[3] = {p.x, p.y, p.z};
        // Moves centre and width along with the node, so both must describe the current node
        // before a call, and that node must have children.
        auto step = [&](RegularTreeNode* at) {
            int c = 0;
            width /= 2;
            for (int d = 0; d < 3; ++d) {
                if (pp[d] > centre[d]) {
                    c |= 1 << d;
                    centre[d] += width / 2;
                } else {
                    centre[d] -= width / 2;
                }
            }
            return at->children + c;
        };
        while (node->children && tree.localDepth(node) < K) node = step(node);
        const SampleDepth sd = depthAndWeight(tree, density, key, node, p);
        const double t = std::clamp(sd.depth, 0.0, double(H));
        int v = static_cast<int>(std::ceil(t));
        double f;
        if (v <= 0) {
            v = 0;
            f = 1;
        } else if (v > H) {
            v = H;
            f = 1;
        } else {
            // Share of the finer depth: a fractional depth of 6.3 gives v = 7 with 0.3 and leaves
            // 0.7 for depth 6, while exactly 6 goes to depth 6 alone.
            f = 1 - (v - t);
        }
        while (tree.localDepth(node) > v) {
            node = node->parent;
            width *= 2;
        }
        // Recompute the centre of the node we climbed to before descending again.
        {
            double start[3], w;
            nodeCell(tree, node, start, w);
            width = w;
            // Climbing halts at a node whose centre was overwritten on the way down, and step()
            // would choose wrong children from a stale one.
            for (int d = 0; d < 3; ++d) centre[d] = start[d] + w / 2;
        }
        while (tree.localDepth(node) < v) {
            if (!node->children) tree.initChildren(node);
            node = step(node);
        }
        const float r = sd.weight;
        // Dividing by the cell volume turns the amount into a density, so a splat at depth 2 is
        // multiplied by 64 and its integral does not depend on the depth.
        const float volume = static_cast<float>(std::pow(std::ldexp(1.0, -v), 3));
        const cv::Point3f rn = n * r;
        splatAt(node, p, cv::Point3f(rn.x / volume, rn.y / volume, rn.z / volume) * static_cast<float>(f));
        // Skipped when the finer depth takes the whole share, and never done above the unit cube's
        // root.
        if (std::fabs(1.0 - f) > 1e-6 && node->parent && node != tree.spaceRoot()) {
            const float pv = static_cast<float>(std::pow(std::ldexp(1.0, -(v - 1)), 3));
            splatAt(node->parent, p, cv::Point3f(rn.x / pv, rn.y / pv, rn.z / pv) * static_cast<float>(1 - f));
        }
        weightedSum += r * W;
    }
    // Samples of weight 1 and 3 with density weights 0.25 and 0.0625 give 0.4375 / 4 = 0.109375;
    // with no usable sample the result is 0.
    pointWeightSum = weightSum > 0 ? weightedSum / weightSum : 0.f;
    return field;
}

}  // namespace velkora::poisson
