#pragma once
// Row-stored sparse matrix: each row an owned array of (column, value).

#include <cstdint>
#include <memory>
#include <vector>

namespace velkora::poisson {

struct MatrixEntry {
    int column;
    float value;
};

class SparseMatrix {
public:
    enum MultiplyFlag { kAdd = 1, kNegate = 2 };

    size_t rows() const { return rows_.size(); }
    void resize(size_t rows);
    // Replaces row r by `count` zero entries.
    void setRowSize(size_t r, size_t count);
    size_t rowSize(size_t r) const { return rows_[r].size(); }
    MatrixEntry* row(size_t r) { return rows_[r].data(); }
    const MatrixEntry* row(size_t r) const { return rows_[r].data(); }
    // One more than the largest column index (0 without entries).
    int64_t columns() const;

    // y = (+/-) A x, added into y with kAdd.
    void multiply(const float* x, float* y, int flags = 0) const;
    // Both throw PoissonError when this matrix has a negative column.
    SparseMatrix transpose() const;
    SparseMatrix operator*(const SparseMatrix& b) const;

    // One sweep over the rows of `colours`; `diagonal` holds reciprocals when
    // `reciprocal` is set. Rows are updated in place.
    void gaussSeidelSweep(const std::vector<std::vector<int>>& colours, const float* diagonal, const float* b,
                          float* x, bool forward, bool reciprocal) const;

private:
    std::vector<std::vector<MatrixEntry>> rows_;
};

}  // namespace velkora::poisson
