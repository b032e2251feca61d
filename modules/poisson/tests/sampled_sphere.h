#pragma once
// A sampled sphere in a shallow tree, shared by the tests of one suite.

#include <gtest/gtest.h>

#include "sphere_cloud.h"
#include "velkora/poisson/sampled_tree.h"

namespace velkora::poisson::testing {

// A shallow configuration keeps the fixture small; the code paths are those of depth 8.
inline ReconstructionConfig smallConfig() {
    ReconstructionConfig c;
    c.depth = 6;
    c.kernelDepth = 4;
    c.fullDepth = 3;
    return c;
}

class SampledSphere : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto cloud = sphereCloud(3000);
        sampled_ = new SampledTree(buildSampledTree(cloud.points, cloud.normals, smallConfig()));
        sampled_->tree->setValidFEMFlags();
    }
    static void TearDownTestSuite() {
        delete sampled_;
        sampled_ = nullptr;
    }
    static FEMTree& tree() { return *sampled_->tree; }
    inline static SampledTree* sampled_ = nullptr;
};

}  // namespace velkora::poisson::testing
