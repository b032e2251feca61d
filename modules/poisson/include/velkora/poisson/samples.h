#pragma once
// Oriented points merged per leaf, the sample density estimator and the
// density-adaptive normal field splatted with degree-2 weights.

#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/node_data.h"

namespace velkora::poisson {

struct OrientedPoint {
    cv::Point3f position;
    cv::Point3f normal;
};

struct PointSample {
    RegularTreeNode* node = nullptr;
    cv::Point3f positionSum{0, 0, 0};  // sum of position x weight
    float weight = 0.f;

    cv::Point3f mean() const { return cv::Point3f(positionSum.x / weight, positionSum.y / weight, positionSum.z / weight); }
};

struct InsertionCounts {
    int inserted = 0;
    int outOfBound = 0;
    int bad = 0;
};

// Normalises the normal in place; 1 for a usable normal, -1 for a zero or NaN one.
float sampleWeight(cv::Point3f& normal);

// Inserts unit-cube points into the tree at `depth`, merging the points of one
// leaf into one sample; sampleData gets the weighted unit normal sums. Prints
// the out-of-bound and bad-data warnings.
InsertionCounts insertSamples(FEMTree& tree, const std::vector<OrientedPoint>& points, int depth,
                              std::vector<PointSample>& samples, std::vector<cv::Point3f>& sampleData);

// Degree-2 weights of the three same-depth cells around position p (within
// the cell that starts at `start` with `width`).
void quadraticWeights(double p, double start, double width, double w[3]);

class DensityEstimator : public SparseNodeData<float> {
public:
    DensityEstimator(int kernelDepth, int coDimension) : kernelDepth_(kernelDepth), coDimension_(coDimension) {}
    int kernelDepth() const { return kernelDepth_; }
    int coDimension() const { return coDimension_; }

private:
    int kernelDepth_;
    int coDimension_;
};

DensityEstimator buildDensityEstimator(FEMTree& tree, const std::vector<PointSample>& samples, int kernelDepth,
                                       float samplesPerNode, int coDimension);

// Local depth (fractional) and weight of a sample around node N (see the
// density formula); degenerate estimates fall back to the deepest level
// whose estimate was positive.
struct SampleDepth {
    double depth;
    float weight;
};

using NormalField = SparseNodeData<cv::Point3f>;

// Splats the sample normals at density-chosen depths; pointWeightSum is the
// sample-weighted mean splat weight.
NormalField setNormalField(FEMTree& tree, const std::vector<PointSample>& samples,
                           const std::vector<cv::Point3f>& sampleData, const DensityEstimator& density,
                           float& pointWeightSum);

// Density at p around node N (no nodes made), for tests.
float samplesPerNodeAt(FEMTree& tree, const DensityEstimator& density, RegularTreeNode* node, const cv::Point3f& p);
SampleDepth sampleDepthAndWeight(FEMTree& tree, const DensityEstimator& density, RegularTreeNode* node,
                                 const cv::Point3f& p);

}  // namespace velkora::poisson
