/*
 * Stores a spline of degree 0 to 2 as integer weights of polynomial pieces, one triple per grid
 * cell, and integrates products of two such functions. buildCellArray lays down a function with
 * the images its boundary type asks for; upSample and differentiate rewrite the array in integers
 * over a common denominator, so rounding is left to the final sum. basisDot brings both functions
 * to the finer of their depths this way and adds up cell by cell, and DotTable::set stores its
 * results for nearby offsets.
 */
#include "velkora/poisson/bspline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace velkora::poisson {
namespace {

Polynomial integrate(const Polynomial& p) {
    Polynomial q(p.size() + 1, 0.0);
    for (size_t k = 0; k < p.size(); ++k) q[k + 1] = p[k] / double(k + 1);
    return q;
}

double evaluate(const Polynomial& p, double t) {
    double v = 0.0;
    for (size_t k = p.size(); k-- > 0;) v = v * t + p[k];
    return v;
}

Polynomial multiply(const Polynomial& a, const Polynomial& b) {
    Polynomial r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
    return r;
}

// Adds copies at offset, offset + direction * 2 * res and so on with weight sign, and stops at the
// first copy that reaches no cell; an offset already out of reach adds nothing.
void addImage(std::vector<std::array<int, 3>>& cells, int degree, int offset, int sign, int direction) {
    const int res = static_cast<int>(cells.size());
    const int h = (degree + 1) / 2;
    for (int o = offset;; o += direction * 2 * res) {
        bool inside = false;
        for (int k = 0; k <= degree; ++k) {
            const int c = o - h + k;
            if (c >= 0 && c < res) {
                cells[static_cast<size_t>(c)][static_cast<size_t>(k)] += sign;
                inside = true;
            }
        }
        if (!inside) break;
    }
}

bool isInterior(int degree, int L, int o) {
    const int res = 1 << L;
    if (degree == 1) return o > 0 && o < res;
    if (degree == 2) return o > 0 && o + 1 < res;
    return o >= 0 && o < res;
}

}  // namespace

// Integral recursion on t in [0, 1]: the running integral of piece k of the lower degree plus what
// is left of piece k - 1. Degree 1 gives t and 1 - t; degree 2 gives t^2 / 2, 1/2 + t - t^2 and (1
// - t)^2 / 2.
Polynomial splinePiece(int degree, int k) {
    if (degree == 0) return Polynomial{1.0};
    Polynomial p(static_cast<size_t>(degree) + 1, 0.0);
    if (k > 0) {
        const Polynomial P = integrate(splinePiece(degree - 1, k - 1));
        const double at1 = evaluate(P, 1.0);
        for (size_t i = 0; i < P.size(); ++i) p[i] -= P[i];
        p[0] += at1;
    }
    if (k < degree) {
        const Polynomial P = integrate(splinePiece(degree - 1, k));
        for (size_t i = 0; i < P.size(); ++i) p[i] += P[i];
    }
    return p;
}

double polynomialIntegral(const Polynomial& p, double a, double b) {
    double sum = 0.0, pa = a, pb = b;
    for (size_t k = 0; k < p.size(); ++k) {
        sum += p[k] * (pb - pa) / double(k + 1);
        // A bound of plus or minus DBL_MAX keeps that value instead of being multiplied up to
        // infinity.
        if (std::fabs(pa) != DBL_MAX) pa *= a;
        if (std::fabs(pb) != DBL_MAX) pb *= b;
    }
    return sum;
}

BSplineCellArray buildCellArray(int degree, int res, int o, BoundaryType boundary) {
    BSplineCellArray a;
    a.degree = degree;
    a.cells.assign(static_cast<size_t>(res), {0, 0, 0});
    const bool primal = (degree & 1) != 0;
    // Odd reflection cancels a function centred on the boundary, so the array stays zero.
    if (primal && boundary == BoundaryType::Dirichlet && o % res == 0) return a;
    const int h = (degree + 1) / 2;
    for (int k = 0; k <= degree; ++k) {
        const int c = o - h + k;
        if (c >= 0 && c < res) a.cells[static_cast<size_t>(c)][static_cast<size_t>(k)] = 1;
    }
    if (boundary == BoundaryType::Free) return a;
    addImage(a.cells, degree, o - 2 * res, 1, -1);
    addImage(a.cells, degree, o + 2 * res, 1, 1);
    // With odd degree and o on the boundary, a mirror image would coincide with the function or
    // one of its copies and count it twice. Otherwise odd degrees mirror grid points (o to -o) and
    // even degrees mirror cells (o to -1 - o). For degree 2, res = 4, o = 0 and Dirichlet, the
    // image at -1 makes cell 0 {0, 1, -1}, which vanishes at x = 0.
    if (!(primal && o % res == 0)) {
        const int sign = boundary == BoundaryType::Dirichlet ? -1 : 1;
        addImage(a.cells, degree, primal ? -o : -1 - o, sign, -1);
        addImage(a.cells, degree, primal ? 2 * res - o : 2 * res - 1 - o, sign, 1);
    }
    return a;
}

// table[degree][k][half][s] is the weight of fine piece s within one half of piece k, times
// 2^degree, which the denominator takes up. For degree 1, piece t on its second half is (1 + u) /
// 2, hence {2, 1}.
BSplineCellArray BSplineCellArray::upSample() const {
    static const int table[3][3][2][3] = {
        {{{1, 0, 0}, {1, 0, 0}}},
        {{{1, 0, 0}, {2, 1, 0}}, {{1, 2, 0}, {0, 1, 0}}},
        {{{1, 0, 0}, {3, 1, 0}}, {{3, 3, 1}, {1, 3, 3}}, {{0, 1, 3}, {0, 0, 1}}},
    };
    BSplineCellArray r;
    r.degree = degree;
    r.cells.assign(2 * cells.size(), {0, 0, 0});
    r.denominator = denominator * (1 << degree);
    for (size_t i = 0; i < cells.size(); ++i)
        for (int k = 0; k <= degree; ++k) {
            const int v = cells[i][static_cast<size_t>(k)];
            if (!v) continue;
            for (int half = 0; half < 2; ++half)
                for (int s = 0; s <= degree; ++s) r.cells[2 * i + half][static_cast<size_t>(s)] += v * table[degree][k][half][s];
        }
    return r;
}

// The slope of piece k is piece k minus piece k - 1 of the lower degree, so neighbouring weights
// are subtracted. The slope is per cell; the caller must supply the factor for the cell width.
BSplineCellArray BSplineCellArray::differentiate() const {
    BSplineCellArray r;
    r.degree = degree - 1;
    r.denominator = denominator;
    r.cells.assign(cells.size(), {0, 0, 0});
    for (size_t i = 0; i < cells.size(); ++i)
        for (int k = 0; k < degree; ++k) r.cells[i][static_cast<size_t>(k)] = cells[i][static_cast<size_t>(k)] - cells[i][static_cast<size_t>(k) + 1];
    return r;
}

double BSplineCellArray::value(double x) const {
    const int res = resolution();
    if (x < 0 || x > 1 || res == 0) return 0.0;
    const int c = std::clamp(static_cast<int>(std::floor(x * res)), 0, res - 1);
    double v = 0.0;
    for (int k = 0; k <= degree; ++k) v += cells[static_cast<size_t>(c)][static_cast<size_t>(k)] * evaluate(splinePiece(degree, k), x * res - c);
    return v / denominator;
}

double basisValue(int L, int o, double x, int d) {
    const int res = 1 << L;
    if (x < 0 || x > 1 || o < 0 || o > res || d >= 2) return 0.0;
    const BSplineCellArray a = buildCellArray(1, res, o, BoundaryType::Neumann);
    const int cell = std::clamp(static_cast<int>(std::floor(res * x)), 0, res - 1);
    // Piece of function o that covers this cell: 0 rises in cell o - 1, 1 falls in cell o. For L =
    // 2, o = 1, x = 0.375 the cell is 1, m = 1 and t = 0.5, giving value 0.5 and slope -4.
    const int m = cell - o + 1;
    if (m != 0 && m != 1) return 0.0;
    const double t = res * x - cell;
    const auto& s = a.cells[static_cast<size_t>(cell)];
    // pieces of degree 1: t and 1 - t
    if (d == 0) return (s[0] * t + s[1] * (1 - t)) / a.denominator;
    return double(res) * (s[0] - s[1]) / a.denominator;
}

double basisDot(int d1, int d2, int S1, int S2, int L1, int o1, int L2, int o2) {
    const int deg1 = signatureDegree(S1), deg2 = signatureDegree(S2);
    const int D = std::max(L1, L2);
    BSplineCellArray a, b;
    if (isInterior(deg1, L1, o1) && isInterior(deg2, L2, o2)) {
        // Translation invariance: the coarser function in canonical position.
        const bool firstCoarse = L1 < L2;
        const int degC = firstCoarse ? deg1 : deg2, degF = firstCoarse ? deg2 : deg1;
        const int oC = firstCoarse ? o1 : o2, oF = firstCoarse ? o2 : o1;
        const int LC = firstCoarse ? L1 : L2;
        const int canonRes = degC == 1 ? 2 : degC == 2 ? 3 : 1;
        const int canonOff = degC == 0 ? 0 : 1;
        BSplineCellArray c = buildCellArray(degC, canonRes, canonOff, BoundaryType::Free);
        const int steps = std::abs(L1 - L2);
        for (int s = 0; s < steps; ++s) c = c.upSample();
        // Moves the finer function by as much as the coarser one was moved. With degree 1, LC = 2,
        // oC = 3 and D = 3 the shift is (3 - 1) * 2 = 4, so oF = 6 becomes 2 in an array of 4
        // cells.
        const int shift = (oC - canonOff) * (1 << (D - LC));
        // The finer function lands at offset oF - shift in the small array.
        BSplineCellArray f = buildCellArray(degF, c.resolution(), oF - shift, BoundaryType::Free);
        a = firstCoarse ? c : f;
        b = firstCoarse ? f : c;
    } else {
        a = buildCellArray(deg1, 1 << L1, o1, signatureBoundary(S1));
        b = buildCellArray(deg2, 1 << L2, o2, signatureBoundary(S2));
        while (a.resolution() < (1 << D)) a = a.upSample();
        while (b.resolution() < (1 << D)) b = b.upSample();
    }
    auto support = [](const BSplineCellArray& x, int& lo, int& hi) {
        lo = x.resolution();
        hi = 0;
        for (int i = 0; i < x.resolution(); ++i)
            for (int k = 0; k <= x.degree; ++k)
                if (x.cells[static_cast<size_t>(i)][static_cast<size_t>(k)]) {
                    lo = std::min(lo, i);
                    hi = std::max(hi, i + 1);
                }
    };
    int lo1, hi1, lo2, hi2;
    support(a, lo1, hi1);
    support(b, lo2, hi2);
    const int lo = std::max(lo1, lo2), hi = std::min(hi1, hi2);
    // An all-zero array leaves lo at the resolution and hi at 0, which the first two tests catch.
    if (hi1 <= lo1 || hi2 <= lo2 || lo >= hi) return 0.0;
    for (int i = 0; i < d1; ++i) a = a.differentiate();
    for (int i = 0; i < d2; ++i) b = b.differentiate();
    double I[3][3];
    for (int j = 0; j <= a.degree; ++j)
        for (int k = 0; k <= b.degree; ++k)
            I[j][k] = polynomialIntegral(multiply(splinePiece(a.degree, j), splinePiece(b.degree, k)), 0.0, 1.0);
    double sum = 0.0;
    for (int i = lo; i < hi; ++i)
        for (int j = 0; j <= a.degree; ++j)
            for (int k = 0; k <= b.degree; ++k)
                sum += double(a.cells[static_cast<size_t>(i)][static_cast<size_t>(j)]) * b.cells[static_cast<size_t>(i)][static_cast<size_t>(k)] * I[j][k];
    // Integrating over a cell contributes its width 2^-D and each derivative a factor 2^D; two
    // first derivatives at D = 3 give 2^3 = 8.
    return sum / (double(a.denominator) * b.denominator) * std::pow(2.0, D * (d1 + d2 - 1));
}

void DotTable::set(int S1, int S2, int L, bool child, int d1, int d2) {
    depth_ = L;
    count_ = functionCount(S1, L);
    scale_ = child ? 2 : 1;
    const int rows = count_ <= 2 * kBoundary + 1 ? count_ : 2 * kBoundary + 1;
    values_.assign(static_cast<size_t>(rows) * kWindow, 0.0);
    const int L2 = child ? L + 1 : L;
    const int count2 = functionCount(S2, L2);
    for (int r = 0; r < rows; ++r) {
        int o1 = r;
        // In a long table, rows up to kBoundary are the first functions and the rest are the last
        // kBoundary ones: r = kBoundary + 1 maps to count_ - kBoundary and r = 2 * kBoundary to
        // count_ - 1.
        if (count_ > 2 * kBoundary + 1 && r > kBoundary) o1 = count_ - (2 * kBoundary + 1 - r);
        for (int j = 0; j < kWindow; ++j) {
            const int o2 = o1 * scale_ + kWindowLo + j;
            if (o2 < 0 || o2 >= count2) continue;
            values_[static_cast<size_t>(r) * kWindow + static_cast<size_t>(j)] = basisDot(d1, d2, S1, S2, L, o1, L2, o2);
        }
    }
}

}  // namespace velkora::poisson
