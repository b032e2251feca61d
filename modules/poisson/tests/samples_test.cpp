/*
 * Checks how oriented points become samples in the tree's leaves, and how density and the normal
 * field are derived from those samples. Inserting normalises the normals, drops unusable points
 * and merges those that share a leaf. Density is then tested on a hand-filled tree whose estimate
 * is known exactly. The last test runs the steps in order on a flat grid: insert, renumber,
 * estimate density, spread the normals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "velkora/poisson/samples.h"

namespace velkora::poisson {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Normals are made unit length before they are summed, so (0, 0, 2) and (0, 0, 1) give (0, 0, 2).
// Opposite normals cancel to zero, yet the sample stays with weight 2.
TEST(PoissonSamples, PointsOfOneLeafMerge) {
    struct Case {
        const char* name;
        cv::Point3f n1, n2;
        cv::Point3f data;
    } cases[] = {{"same direction", {0, 0, 2}, {0, 0, 1}, {0, 0, 2}},
                 {"opposite normals cancel", {0, 0, 1}, {0, 0, -3}, {0, 0, 0}}};
    for (const Case& c : cases) {
        FEMTree tree;
        std::vector<PointSample> samples;
        std::vector<cv::Point3f> data;
        // At depth 8 a leaf is 1/256 wide; 0.3001 and 0.3002 both fall into cell 76 on x.
        const cv::Point3f p1(0.3001f, 0.4001f, 0.5001f), p2(0.3002f, 0.4002f, 0.5002f);
        const auto counts = insertSamples(tree, {{p1, c.n1}, {p2, c.n2}}, 8, samples, data);
        EXPECT_EQ(counts.inserted, 2) << c.name;
        // Stops the test on failure, as the lines below read entry 0. Samples and data are
        // parallel arrays.
        ASSERT_EQ(samples.size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(samples[0].weight, 2.f);
        EXPECT_NEAR(samples[0].positionSum.x, p1.x + p2.x, 1e-6);
        EXPECT_NEAR(samples[0].positionSum.z, p1.z + p2.z, 1e-6);
        EXPECT_EQ(data[0], c.data) << c.name;
        EXPECT_EQ(samples[0].node->depth, 8);
    }
}

TEST(PoissonSamples, CentrePlaneGoesToTheLowerChild) {
    FEMTree tree;
    std::vector<PointSample> samples;
    std::vector<cv::Point3f> data;
    insertSamples(tree, {{{0.5f, 0.25f, 0.75f}, {1, 0, 0}}}, 8, samples, data);
    ASSERT_EQ(samples.size(), 1u);
    // On each axis the point sits on a centre plane once and goes down there.
    EXPECT_EQ(samples[0].node->offset[0], 127);
    EXPECT_EQ(samples[0].node->offset[1], 63);
    EXPECT_EQ(samples[0].node->offset[2], 191);
}

TEST(PoissonSamples, BadAndOutOfBoundPointsAreCountedAndSkipped) {
    FEMTree tree;
    std::vector<PointSample> samples;
    std::vector<cv::Point3f> data;
    const std::vector<OrientedPoint> points = {
        {{0.5f, 0.5f, 0.5f}, {0, 0, 0}},      // zero normal
        {{0.5f, 0.5f, 0.5f}, {kNaN, 0, 1}},   // NaN normal
        {{kNaN, 0.5f, 0.5f}, {0, 0, 1}},      // NaN position
        {{1.5f, 0.5f, 0.5f}, {0, 0, 0}},      // outside and zero normal: bad only
        {{1.5f, 0.5f, 0.5f}, {0, 0, 1}},      // outside
        {{0.2f, 0.2f, 0.2f}, {0, 5, 0}},      // good
    };
    const auto counts = insertSamples(tree, points, 8, samples, data);
    // The three counts add up to the six points. A point that is both bad and outside counts once,
    // as bad, and a NaN position is bad and not out of bound.
    EXPECT_EQ(counts.bad, 4);
    EXPECT_EQ(counts.outOfBound, 1);
    EXPECT_EQ(counts.inserted, 1);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_NEAR(data[0].y, 1.f, 1e-6);  // normals are unit length per point
}

TEST(PoissonSamples, SampleWeightKeepsTheDirectionOfAnyFiniteNormal) {
    const float inf = std::numeric_limits<float>::infinity();
    // A weight of -1 marks a normal without a usable direction. For (0, 3e30, 4e30) the squares
    // exceed the float range, and for the 1e-30 case they vanish, so a plain float length would be
    // infinite or 0.
    const struct {
        cv::Point3f normal;
        float weight;
        cv::Point3f unit;
    } cases[] = {
        {{0, 3, 4}, 1.f, {0, 0.6f, 0.8f}},
        {{0, 3e30f, 4e30f}, 1.f, {0, 0.6f, 0.8f}},    // squares overflow
        {{0, 3e-30f, 4e-30f}, 1.f, {0, 0.6f, 0.8f}},  // squares underflow
        {{0, 0, 0}, -1.f, {0, 0, 0}},
        {{kNaN, 0, 1}, -1.f, {0, 0, 0}},
        {{inf, 0, 0}, -1.f, {0, 0, 0}},  // no direction
        {{1, -inf, 0}, -1.f, {0, 0, 0}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // A copy, because the call normalises its argument in place.
        cv::Point3f n = c.normal;
        const float w = sampleWeight(n);
        EXPECT_EQ(w, c.weight) << "case " << i;
        // A rejected normal has no direction to compare.
        if (w < 0) continue;
        EXPECT_NEAR(n.x, c.unit.x, 1e-6) << "case " << i;
        EXPECT_NEAR(n.y, c.unit.y, 1e-6) << "case " << i;
        EXPECT_NEAR(n.z, c.unit.z, 1e-6) << "case " << i;
    }
}

TEST(PoissonSamples, QuadraticWeightsSumToOne) {
    // m is the position inside the cell as a fraction, with both ends included. At m = 0.5 the
    // last weight is 0.125, leaving 0.875 for the other two.
    for (double m : {0.0, 0.25, 0.5, 0.9, 1.0}) {
        double w[3];
        quadraticWeights(2.0 + m * 0.5, 2.0, 0.5, w);
        EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
        EXPECT_NEAR(w[2], m * m / 2, 1e-12);
    }
}

// A tree refined around p down to depth 6 with a uniform density value c at
// that depth (and optionally above), so the estimate at p is exactly c.
struct DensityFixture {
    FEMTree tree;
    DensityEstimator density{6, 1};
    // Points into the tree above, so it is valid as long as the fixture lives.
    RegularTreeNode* node = nullptr;
    cv::Point3f p{0.40001f, 0.40001f, 0.40001f};

    // Descends from the root to the cell of depth 6 that holds p, writing the density into the 3 x
    // 3 x 3 neighbourhood at each level. Equal values all around make the interpolated estimate
    // independent of where p lies in its cell.
    DensityFixture(float atKernel, float above) {
        NeighborKey<1, 1> key(tree, 10, tree.spaceRoot());
        RegularTreeNode* n = tree.spaceRoot();
        for (int l = 0; l <= 6; ++l) {
            auto& w = key.get(n, true);
            const float value = l == 6 ? atKernel : above;
            // Walks the neighbourhood as a flat array and skips entries without a node.
            for (int i = 0; i < 27; ++i)
                if ((&w.n[0][0][0])[i]) density.at((&w.n[0][0][0])[i]) = value;
            // Leaves before descending, so n ends at depth 6.
            if (l == 6) break;
            if (!n->children) tree.initChildren(n);
            int off[3];
            tree.localOffset(n, off);
            int c = 0;
            const double pp[3] = {p.x, p.y, p.z};
            for (int d = 0; d < 3; ++d) {
                // A cell at level l is 1 / 2^l wide. At the root the centre is 0.5 and p = 0.40001
                // goes down; next it is 0.25 and p goes up. The test is strict, so a point on the
                // centre plane would go to the lower child.
                const double centre = (off[d] + 0.5) / double(1 << l);
                if (pp[d] > centre) c |= 1 << d;
            }
            n = n->children + c;
        }
        node = n;
    }
};

TEST(PoissonSamples, DensityDepthExamples) {
    struct Case {
        const char* name;
        // For these values the depth is 6 + log4(c): 4 gives 7, 2 gives 6.5 and 1 gives 6. The
        // weight is 4^-depth.
        float atKernel, above;
        double depth;
    } cases[] = {{"c = 4", 4.f, 8.f, 7.0}, {"c = 2", 2.f, 8.f, 6.5}, {"c = 1", 1.f, 8.f, 6.0}};
    for (const Case& c : cases) {
        DensityFixture f(c.atKernel, c.above);
        EXPECT_NEAR(samplesPerNodeAt(f.tree, f.density, f.node, f.p), c.atKernel, 1e-5) << c.name;
        const SampleDepth sd = sampleDepthAndWeight(f.tree, f.density, f.node, f.p);
        EXPECT_NEAR(sd.depth, c.depth, 1e-5) << c.name;
        EXPECT_NEAR(sd.weight, std::pow(4.0, -c.depth), 1e-9) << c.name;
    }
}

TEST(PoissonSamples, DegenerateDensityStaysFinite) {
    struct Case {
        const char* name;
        // Values below 1, where a logarithm can go wrong: log 0 is infinite, and equal values on
        // two levels have a ratio of 1, whose log is 0 and must not become a divisor.
        float atKernel, above;
    } cases[] = {{"no density anywhere", 0.f, 0.f}, {"estimate stops growing", 0.5f, 0.5f},
                 {"only the kernel depth", 0.5f, 0.f}};
    for (const Case& c : cases) {
        DensityFixture f(c.atKernel, c.above);
        const SampleDepth sd = sampleDepthAndWeight(f.tree, f.density, f.node, f.p);
        EXPECT_TRUE(std::isfinite(sd.depth)) << c.name;
        EXPECT_TRUE(std::isfinite(sd.weight) && sd.weight > 0) << c.name;
    }
}

TEST(PoissonSamples, NormalFieldOfASampledPlane) {
    FEMTree tree;
    std::vector<OrientedPoint> points;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j)
            points.push_back({{0.2f + i * 0.01f, 0.2f + j * 0.01f, 0.5003f}, {0, 0, 1}});
    std::vector<PointSample> samples;
    std::vector<cv::Point3f> data;
    insertSamples(tree, points, 8, samples, data);
    // Inserting creates nodes, so the numbering comes after it and before the density and the
    // field are built.
    tree.renumberNodes();
    const DensityEstimator density = buildDensityEstimator(tree, samples, 6, 1.5f, 1);
    float pointWeightSum = 0.f;
    const NormalField field = setNormalField(tree, samples, data, density, pointWeightSum);
    EXPECT_GT(field.size(), 0u);
    EXPECT_GT(pointWeightSum, 0.f);
    EXPECT_TRUE(std::isfinite(pointWeightSum));
    double sx = 0, sz = 0;
    for (size_t i = 0; i < field.size(); ++i) {
        // Absolute values on x keep errors of opposite sign from cancelling. The z sum stays
        // signed, so normals pointing the wrong way would reduce it.
        sx += std::fabs(field.entry(i).x);
        sz += field.entry(i).z;
    }
    EXPECT_GT(sz, 0);
    // For a plane facing z, the sideways part must stay below a thousandth of the total.
    EXPECT_LT(sx, 1e-3 * sz);
}

}  // namespace
}  // namespace velkora::poisson
