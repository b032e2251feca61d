#pragma once
// One-dimensional B-spline bases on [0, 1], held exactly as integer
// coefficients of the uniform pieces on each cell, and their Galerkin
// integrals. 3-D quantities are products of three of these.

#include <array>
#include <cstddef>
#include <vector>

namespace velkora::poisson {

enum class BoundaryType { Free = 0, Dirichlet = 1, Neumann = 2 };

// signature = 3 x degree + boundary
constexpr int kSolutionSignature = 5;  // degree 1, Neumann
constexpr int kDensitySignature = 6;   // degree 2, free
constexpr int kNormalSignature = 7;    // degree 2, Dirichlet
constexpr int kPointSignature = 0;     // degree 0, free
constexpr int signatureDegree(int s) { return s / 3; }
constexpr BoundaryType signatureBoundary(int s) { return static_cast<BoundaryType>(s % 3); }

// Polynomial coefficients, lowest power first.
using Polynomial = std::vector<double>;
Polynomial splinePiece(int degree, int k);
double polynomialIntegral(const Polynomial& p, double a, double b);

struct BSplineCellArray {
    int degree = 0;
    std::vector<std::array<int, 3>> cells;  // slot k: coefficient of piece k
    int denominator = 1;

    int resolution() const { return static_cast<int>(cells.size()); }
    BSplineCellArray upSample() const;
    BSplineCellArray differentiate() const;
    // Value at the global coordinate x (for tests and evaluation checks).
    double value(double x) const;
};

BSplineCellArray buildCellArray(int degree, int res, int offset, BoundaryType boundary);

// Derivative d (0 or 1) of the signature-5 function (L, offset) at x; 0 outside [0, 1].
double basisValue(int L, int offset, double x, int d);

// Integral over [0, 1] of derivative d1 of (L1, o1) of S1 times derivative d2
// of (L2, o2) of S2, derivatives in the global coordinate.
double basisDot(int d1, int d2, int S1, int S2, int L1, int o1, int L2, int o2);

// Number of functions of a signature at local depth L.
inline int functionCount(int signature, int L) {
    return signatureDegree(signature) == 1 ? (1 << L) + 1 : (1 << L);
}

// Tabulated basisDot for one depth: the first function of S1 at depth L, the
// second of S2 at depth L (same depth) or L + 1 (child). Boundary offsets are
// stored one by one, interior ones by a single representative.
class DotTable {
public:
    void set(int S1, int S2, int L, bool child, int d1, int d2);
    double operator()(int o1, int o2) const {
        const int count = count_;
        if (o1 < 0 || o1 >= count) return 0.0;
        int row;
        int base;
        if (count <= 2 * kBoundary + 1) {
            row = o1;
            base = o1 * scale_;
        } else if (o1 < kBoundary) {
            row = o1;
            base = o1 * scale_;
        } else if (o1 >= count - kBoundary) {
            row = 2 * kBoundary + 1 - (count - o1);
            base = o1 * scale_;
        } else {
            row = kBoundary;
            base = o1 * scale_;
        }
        const int j = o2 - base - kWindowLo;
        if (j < 0 || j >= kWindow) return 0.0;
        return values_[static_cast<size_t>(row) * kWindow + static_cast<size_t>(j)];
    }
    int depth() const { return depth_; }

private:
    static constexpr int kBoundary = 4;
    static constexpr int kWindowLo = -4;
    static constexpr int kWindow = 10;
    int depth_ = -1;
    int count_ = 0;
    int scale_ = 1;
    std::vector<double> values_;
};

// Weight of the signature-5 child function (L + 1, c) in the parent function (L, p).
inline double upSampleWeight(int L, int p, int c) {
    const int res = 1 << L;
    if (p < 0 || p > res || c < 0 || c > 2 * res) return 0.0;
    const int k = c - 2 * p;
    if (k == 0) return 1.0;
    if (k == 1 || k == -1) return 0.5;
    return 0.0;
}

// Value of the signature-5 function (L, o) at x in [0, 1] (a hat cut to the interval).
inline double hatValue(int L, int o, double x) {
    const double t = x * double(1 << L) - o;
    const double v = 1.0 - (t < 0 ? -t : t);
    return v > 0 ? v : 0.0;
}
inline double hatSlope(int L, int o, double x) {
    const double res = double(1 << L);
    const double t = x * res - o;
    if (t <= -1.0 || t >= 1.0) return 0.0;
    return t < 0 ? res : -res;
}

}  // namespace velkora::poisson
