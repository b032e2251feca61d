#pragma once
// Products of three 1-D Galerkin integrals: the Laplacian of the solution
// basis and the divergence pairing of the solution and normal-field bases,
// within one depth and between neighbouring depths.

#include <array>

#include <opencv2/core/types.hpp>

#include "velkora/poisson/bspline.h"

namespace velkora::poisson {

using Offsets = std::array<int, 3>;

// Laplacian (weight 1) of the degree-1 Neumann basis; mass weight 0.
class SystemIntegrator {
public:
    // Tables for depth L and, for L > 0, between L - 1 and L.
    void setDepth(int L);
    int depth() const { return depth_; }
    double integrateSameDepth(const Offsets& a, const Offsets& b) const;
    // a at depth L - 1, b at depth L.
    double integrateCoarseFine(const Offsets& coarse, const Offsets& fine) const;

private:
    int depth_ = -1;
    DotTable mass_, stiff_, childMass_, childStiff_;
};

// Pairs d/dx_c of a solution function with a normal-field function:
// component c of the result is the integral for vector component c.
class DivergenceIntegrator {
public:
    void setDepth(int L);
    int depth() const { return depth_; }
    cv::Point3d integrateSameDepth(const Offsets& solution, const Offsets& normal) const;
    // Solution at L - 1, normal at L.
    cv::Point3d integrateCoarseFine(const Offsets& solution, const Offsets& normal) const;
    // Solution at L, normal at L - 1.
    cv::Point3d integrateFineCoarse(const Offsets& solution, const Offsets& normal) const;

private:
    int depth_ = -1;
    DotTable v00_, v10_;              // 5 x 7 at L
    DotTable c00_, c10_;              // 5 (L-1) x 7 (L)
    DotTable f00_, f01_;              // 7 (L-1) x 5 (L)
};

// Weight of the solution function `fine` (depth L) in `coarse` (depth L - 1).
inline double upSampleWeight3(int L, const Offsets& coarse, const Offsets& fine) {
    return upSampleWeight(L - 1, coarse[0], fine[0]) * upSampleWeight(L - 1, coarse[1], fine[1]) *
           upSampleWeight(L - 1, coarse[2], fine[2]);
}

}  // namespace velkora::poisson
