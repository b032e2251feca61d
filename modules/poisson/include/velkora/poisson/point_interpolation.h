#pragma once
// The screening term: one dual point per active node holding samples (their
// weighted mean, with a weight growing with depth), pulling the implicit
// function towards the target value there.

#include <vector>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/fem_tree.h"
#include "velkora/poisson/node_data.h"
#include "velkora/poisson/samples.h"

namespace velkora::poisson {

struct DualPointInfo {
    cv::Point3f meanPosition{0, 0, 0};
    float weight = 0.f;
    float weightedTarget = 0.f;
};

class ApproximatePointInterpolationInfo {
public:
    ApproximatePointInterpolationInfo(float target, float weight) : target_(target), weight_(weight) {}

    // Index of the node's dual point, or -1.
    int dualPointIndex(const RegularTreeNode* node) const {
        if (!node || node->nodeData.nodeIndex < 0) return -1;
        return points_.slotOfIndex(static_cast<size_t>(node->nodeData.nodeIndex));
    }
    const DualPointInfo& dualPoint(int i) const { return points_.entry(static_cast<size_t>(i)); }
    size_t size() const { return points_.size(); }
    float systemValue(float v) const { return weight_ * v; }
    double systemValue(double v) const { return double(weight_) * v; }
    float constraintValue() const { return target_ * weight_; }
    bool constrainsConstants() const { return true; }
    float weight() const { return weight_; }

    // Weighted value of the coarser solution at dual point i (solver scratch).
    std::vector<float>& coarserValues() { return coarser_; }
    const std::vector<float>& coarserValues() const { return coarser_; }

    SparseNodeData<DualPointInfo>& points() { return points_; }

private:
    float target_;
    float weight_;
    SparseNodeData<DualPointInfo> points_;
    std::vector<float> coarser_;
};

// Builds the dual points from the samples on a finalised tree.
ApproximatePointInterpolationInfo buildPointInterpolationInfo(const FEMTree& tree,
                                                              const std::vector<PointSample>& samples,
                                                              float target, float weight);

}  // namespace velkora::poisson
