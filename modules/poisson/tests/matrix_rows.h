#pragma once
// A sparse matrix written out row by row, for small hand-made systems.

#include <vector>

#include "velkora/poisson/sparse_matrix.h"

namespace velkora::poisson::testing {

inline SparseMatrix fromRows(const std::vector<std::vector<MatrixEntry>>& rows) {
    SparseMatrix m;
    m.resize(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        m.setRowSize(r, rows[r].size());
        for (size_t k = 0; k < rows[r].size(); ++k) m.row(r)[k] = rows[r][k];
    }
    return m;
}

}  // namespace velkora::poisson::testing
