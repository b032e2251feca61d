/*
 * Turns one-dimensional integral tables into three-dimensional integrals by multiplying one factor
 * per axis. SystemIntegrator sums the three products that have derivatives on a single axis, and
 * DivergenceIntegrator returns such products as a vector, one component per differentiated axis.
 * setDepth has to be called before integrating; it rewrites the tables, while the integrate
 * methods only read them.
 */
#include "velkora/poisson/fem_integrator.h"

namespace velkora::poisson {

void SystemIntegrator::setDepth(int L) {
    if (L == depth_) return;
    depth_ = L;
    mass_.set(5, 5, L, false, 0, 0);
    stiff_.set(5, 5, L, false, 1, 1);
    if (L > 0) {
        // Tables across depths are built from the coarser side, so their first index is a function
        // of depth L - 1 and their second one of depth L.
        childMass_.set(5, 5, L - 1, true, 0, 0);
        childStiff_.set(5, 5, L - 1, true, 1, 1);
    }
}

double SystemIntegrator::integrateSameDepth(const Offsets& a, const Offsets& b) const {
    double m[3], s[3];
    for (int d = 0; d < 3; ++d) {
        m[d] = mass_(a[d], b[d]);
        s[d] = stiff_(a[d], b[d]);
    }
    return s[0] * m[1] * m[2] + m[0] * s[1] * m[2] + m[0] * m[1] * s[2];
}

double SystemIntegrator::integrateCoarseFine(const Offsets& c, const Offsets& f) const {
    // Depth 0 has no coarser depth, and the child tables may still hold those of an earlier
    // setDepth.
    if (depth_ <= 0) return 0.0;
    double m[3], s[3];
    for (int d = 0; d < 3; ++d) {
        m[d] = childMass_(c[d], f[d]);
        s[d] = childStiff_(c[d], f[d]);
    }
    return s[0] * m[1] * m[2] + m[0] * s[1] * m[2] + m[0] * m[1] * s[2];
}

void DivergenceIntegrator::setDepth(int L) {
    if (L == depth_) return;
    depth_ = L;
    v00_.set(5, 7, L, false, 0, 0);
    v10_.set(5, 7, L, false, 1, 0);
    if (L > 0) {
        c00_.set(5, 7, L - 1, true, 0, 0);
        c10_.set(5, 7, L - 1, true, 1, 0);
        f00_.set(7, 5, L - 1, true, 0, 0);
        f01_.set(7, 5, L - 1, true, 0, 1);
    }
}

static cv::Point3d combine(const double m[3], const double g[3]) {
    return cv::Point3d(g[0] * m[1] * m[2], m[0] * g[1] * m[2], m[0] * m[1] * g[2]);
}

cv::Point3d DivergenceIntegrator::integrateSameDepth(const Offsets& s, const Offsets& n) const {
    double m[3], g[3];
    for (int d = 0; d < 3; ++d) {
        m[d] = v00_(s[d], n[d]);
        g[d] = v10_(s[d], n[d]);
    }
    return combine(m, g);
}

cv::Point3d DivergenceIntegrator::integrateCoarseFine(const Offsets& s, const Offsets& n) const {
    if (depth_ <= 0) return cv::Point3d(0, 0, 0);
    double m[3], g[3];
    for (int d = 0; d < 3; ++d) {
        m[d] = c00_(s[d], n[d]);
        g[d] = c10_(s[d], n[d]);
    }
    return combine(m, g);
}

cv::Point3d DivergenceIntegrator::integrateFineCoarse(const Offsets& s, const Offsets& n) const {
    if (depth_ <= 0) return cv::Point3d(0, 0, 0);
    double m[3], g[3];
    for (int d = 0; d < 3; ++d) {
        // Here the normal function is the coarser one and comes first; the derivative stays on s,
        // the second index.
        m[d] = f00_(n[d], s[d]);
        g[d] = f01_(n[d], s[d]);
    }
    return combine(m, g);
}

}  // namespace velkora::poisson
