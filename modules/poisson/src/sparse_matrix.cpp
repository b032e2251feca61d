/*
 * Holds a matrix as one list of column and value pairs per row, and gives it products, a transpose
 * and Gauss-Seidel sweeps. resize() sets the rows, which are then filled one by one. No width is
 * stored: columns() finds it from the entries, and the transpose and the matrix product rely on
 * that result.
 */
#include "velkora/poisson/sparse_matrix.h"

#include <unordered_map>

#include "velkora/poisson/poisson_error.h"

namespace velkora::poisson {

void SparseMatrix::resize(size_t rows) {
    rows_.clear();
    rows_.resize(rows);
}

void SparseMatrix::setRowSize(size_t r, size_t count) {
    if (r >= rows_.size())
        raisePoissonErrorf("[ERROR] SparseMatrix::setRowSize: Row is out of bounds: 0 <= %d < %d\n", int(r),
                           int(rows_.size()));
    // Drops the row's earlier entries. The new ones are placeholders at column 0 until filled, and
    // columns() already counts them.
    rows_[r].assign(count, MatrixEntry{0, 0.f});
}

int64_t SparseMatrix::columns() const {
    int64_t c = 0;
    // Trailing empty columns go unseen, and a matrix without entries has width 0.
    for (const auto& row : rows_)
        for (const auto& e : row) c = std::max<int64_t>(c, int64_t(e.column) + 1);
    return c;
}

void SparseMatrix::multiply(const float* x, float* y, int flags) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
        float s = 0.f;
        for (const auto& e : rows_[i]) s += x[e.column] * e.value;
        // The sign comes before the sum, so both flags together subtract: a row product of 3 turns
        // y[i] = 10 into 7.
        if (flags & kNegate) s = -s;
        y[i] = (flags & kAdd) ? y[i] + s : s;
    }
}

// Block matrices may hold negative columns; the transpose and the product
// index rows by column, so there such a column is an error.
static void refuseNegativeColumns(const std::vector<std::vector<MatrixEntry>>& rows, const char* operation) {
    for (size_t r = 0; r < rows.size(); ++r)
        for (const auto& e : rows[r])
            if (e.column < 0)
                raisePoissonErrorf("[Error] SparseMatrix::%s: Negative column %d in row %lld\n", operation, e.column,
                                   (long long)r);
}

SparseMatrix SparseMatrix::transpose() const {
    refuseNegativeColumns(rows_, "transpose");
    SparseMatrix t;
    t.resize(static_cast<size_t>(columns()));
    std::vector<size_t> counts(t.rows(), 0);
    for (const auto& row : rows_)
        for (const auto& e : row) ++counts[static_cast<size_t>(e.column)];
    for (size_t c = 0; c < t.rows(); ++c) t.rows_[c].reserve(counts[c]);
    for (size_t r = 0; r < rows_.size(); ++r)
        for (const auto& e : rows_[r]) t.rows_[static_cast<size_t>(e.column)].push_back(MatrixEntry{int(r), e.value});
    return t;
}

SparseMatrix SparseMatrix::operator*(const SparseMatrix& b) const {
    refuseNegativeColumns(rows_, "operator *");
    const int64_t aCols = columns();
    if (int64_t(b.rows()) < aCols)
        raisePoissonErrorf(
            "[Error] SparseMatrix::operator *: Matrix sizes do not support multiplication %lld x %lld * %lld x %lld\n",
            (long long)rows(), (long long)aCols, (long long)b.rows(), (long long)b.columns());
    SparseMatrix out;
    out.resize(rows());
    std::unordered_map<int, float> acc;
    for (size_t i = 0; i < rows_.size(); ++i) {
        acc.clear();
        for (const auto& ea : rows_[i])
            for (const auto& eb : b.rows_[static_cast<size_t>(ea.column)]) acc[eb.column] += eb.value * ea.value;
        out.rows_[i].reserve(acc.size());
        // Entries come out in hash order, not by column, and sums that cancel to zero stay stored.
        for (const auto& kv : acc) out.rows_[i].push_back(MatrixEntry{kv.first, kv.second});
    }
    return out;
}

// Updates x in place, so later rows read the new values. The residual r includes the diagonal
// term, hence the correction is added to x[i]: for 4 x0 + x1 = 6 and x = (0, 2), r is 4 and x0
// becomes 1. With reciprocal set, diagonal holds 1/4 there instead of 4.
void SparseMatrix::gaussSeidelSweep(const std::vector<std::vector<int>>& colours, const float* diagonal,
                                    const float* b, float* x, bool forward, bool reciprocal) const {
    const size_t n = colours.size();
    for (size_t ci = 0; ci < n; ++ci) {
        const auto& colour = colours[forward ? ci : n - 1 - ci];
        for (int i : colour) {
            float r = b[i];
            for (const auto& e : rows_[static_cast<size_t>(i)]) r -= x[e.column] * e.value;
            x[i] = reciprocal ? x[i] + r * diagonal[i] : x[i] + r / diagonal[i];
        }
    }
}

}  // namespace velkora::poisson
