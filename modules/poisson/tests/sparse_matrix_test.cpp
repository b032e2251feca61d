/*
 * Checks SparseMatrix arithmetic, sweeps and refusals on matrices small enough to work out by
 * hand. Filled matrices come from fromRows, which takes one list of {column, value} pairs per row,
 * and products and transposes are derived from those. Numeric results are compared through
 * multiply or a Gauss-Seidel sweep, while refused operations must throw PoissonError, in some
 * cases with a given message text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "matrix_rows.h"
#include "velkora/poisson/poisson_error.h"
#include "velkora/poisson/sparse_matrix.h"

namespace velkora::poisson {
namespace {

using testing::fromRows;

TEST(PoissonSparseMatrix, MultiplyFlags) {
    // As a dense matrix this is [[2, 1], [0, 3]], so the plain product with (1, 2) is (4, 6).
    const SparseMatrix a = fromRows({{{0, 2.f}, {1, 1.f}}, {{1, 3.f}}});
    const float x[2] = {1.f, 2.f};
    struct Case {
        int flags;
        float y0, y1;
    } cases[] = {{0, 4.f, 6.f}, {SparseMatrix::kAdd, 14.f, 16.f}, {SparseMatrix::kNegate, -4.f, -6.f},
                 {SparseMatrix::kAdd | SparseMatrix::kNegate, 6.f, 4.f}};
    for (const Case& c : cases) {
        // Refilled for each case with a non-zero value, so overwriting and accumulating differ:
        // row 0 gives 4 without flags, 10 + 4 = 14 with kAdd and 10 - 4 = 6 with both flags.
        float y[2] = {10.f, 10.f};
        a.multiply(x, y, c.flags);
        EXPECT_FLOAT_EQ(y[0], c.y0) << c.flags;
        EXPECT_FLOAT_EQ(y[1], c.y1) << c.flags;
    }
}

TEST(PoissonSparseMatrix, EmptyMatricesDoNothing) {
    SparseMatrix empty;
    // With no rows there is nothing to read or write, so null vectors must be accepted.
    empty.multiply(static_cast<const float*>(nullptr), static_cast<float*>(nullptr));
    empty.gaussSeidelSweep({}, nullptr, nullptr, nullptr, true, true);
    EXPECT_EQ((empty * empty).rows(), 0u);
    EXPECT_EQ(empty.transpose().rows(), 0u);
    SparseMatrix m;
    m.resize(2);
    m.setRowSize(0, 0);
    EXPECT_EQ(m.rowSize(0), 0u);
}

TEST(PoissonSparseMatrix, ProductTransposeAndSizeMismatch) {
    const SparseMatrix a = fromRows({{{0, 1.f}, {1, 2.f}}, {{1, 3.f}}});
    const SparseMatrix b = fromRows({{{0, 4.f}}, {{0, 5.f}, {1, 6.f}}});
    const SparseMatrix c = a * b;
    ASSERT_EQ(c.rows(), 2u);
    float x[2] = {1.f, 1.f}, y[2];
    c.multiply(x, y);
    // The product is [[14, 12], [15, 18]]; multiplying by ones gives its row sums, 26 and 33.
    EXPECT_FLOAT_EQ(y[0], 4.f + 10.f + 12.f);
    EXPECT_FLOAT_EQ(y[1], 15.f + 18.f);
    const SparseMatrix t = a.transpose();
    ASSERT_EQ(t.rows(), 2u);
    // Row 1 of the transpose is column 1 of a, which has entries in rows 0 and 1, expected in that
    // order.
    ASSERT_EQ(t.rowSize(1), 2u);
    EXPECT_EQ(t.row(1)[0].column, 0);
    EXPECT_EQ(t.row(1)[1].column, 1);
    // Column 0 only times one row is fine; column 5 against 5 rows is not.
    EXPECT_NO_THROW(fromRows({{{0, 1.f}}}) * fromRows({{{0, 1.f}}}));
    SparseMatrix fiveRows = fromRows({{}, {}, {}, {}, {}});
    try {
        (void)(fromRows({{{5, 1.f}}}) * fiveRows);
        FAIL();
    } catch (const PoissonError& e) {
        // The reported width is the largest column plus one, so column 5 gives 6, and five empty
        // rows give width 0.
        EXPECT_NE(std::string(e.what()).find("1 x 6 * 5 x 0"), std::string::npos) << e.what();
    }
    SparseMatrix small;
    small.resize(1);
    // Index 1 is already past the end of a one-row matrix.
    EXPECT_THROW(small.setRowSize(1, 2), PoissonError);
}

TEST(PoissonSparseMatrix, NegativeColumnsOfABlock) {
    // Two rows of a block whose row 0 also couples to the node just before it.
    const SparseMatrix block = fromRows({{{0, 2.f}, {-1, 1.f}}, {{1, 4.f}, {0, 1.f}}});
    const float before[3] = {10.f, 1.f, 2.f};
    float y[2];
    // Passing before + 1 makes column -1 read before[0]: row 0 is 2 * 1 + 1 * 10 = 12.
    block.multiply(before + 1, y);
    EXPECT_FLOAT_EQ(y[0], 12.f);
    EXPECT_FLOAT_EQ(y[1], 9.f);
    float x[3] = {10.f, 0.f, 0.f};
    const float diag[2] = {0.5f, 0.25f}, b[2] = {14.f, 6.f};
    // The diagonal is given as reciprocals here. Row 0 becomes (14 - 10) * 0.5 = 2, and row 1 then
    // needs that new value: (6 - 2) * 0.25 = 1. The neighbour in x[0] is read but must stay 10.
    block.gaussSeidelSweep({{0, 1}}, diag, b, x + 1, true, true);
    EXPECT_FLOAT_EQ(x[1], 2.f);
    EXPECT_FLOAT_EQ(x[2], 1.f);
    EXPECT_FLOAT_EQ(x[0], 10.f);

    // Transpose and product index rows by column, so they refuse such a block.
    const SparseMatrix square = fromRows({{{0, 1.f}}, {{1, 1.f}}});
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* message;
    } cases[] = {
        {"transpose", [&] { (void)block.transpose(); }, "SparseMatrix::transpose: Negative column -1 in row 0"},
        {"block times matrix", [&] { (void)(block * square); }, "SparseMatrix::operator *: Negative column -1 in row 0"},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const PoissonError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
    // On the right the negative column only passes through to the result.
    const SparseMatrix product = square * block;
    ASSERT_EQ(product.rows(), 2u);
    product.multiply(before + 1, y);
    EXPECT_FLOAT_EQ(y[0], 12.f);
    EXPECT_FLOAT_EQ(y[1], 9.f);
}

TEST(PoissonSparseMatrix, BackwardSweepVisitsTheLastColourFirst) {
    // Row 0 and 1 read row 2's value; a backward sweep updates row 2 first.
    const SparseMatrix a = fromRows({{{0, 1.f}, {2, 1.f}}, {{1, 1.f}, {2, 1.f}}, {{2, 1.f}}});
    const float diag[3] = {1.f, 1.f, 1.f}, b[3] = {5.f, 7.f, 3.f};
    float x[3] = {0.f, 0.f, 0.f};
    // Row 2 becomes 3 first, then rows 0 and 1 give 5 - 3 = 2 and 7 - 3 = 4.
    a.gaussSeidelSweep({{0, 1}, {2}}, diag, b, x, false, true);
    EXPECT_FLOAT_EQ(x[2], 3.f);
    EXPECT_FLOAT_EQ(x[0], 2.f);
    EXPECT_FLOAT_EQ(x[1], 4.f);
    float y[3] = {0.f, 0.f, 0.f};
    // Forward, row 0 still sees y[2] = 0 and therefore keeps the full 5.
    a.gaussSeidelSweep({{0, 1}, {2}}, diag, b, y, true, true);
    EXPECT_FLOAT_EQ(y[0], 5.f);
    EXPECT_FLOAT_EQ(y[2], 3.f);
    // Unlisted rows are untouched; a non-reciprocal diagonal divides.
    const float two[3] = {2.f, 2.f, 2.f};
    float z[3] = {0.f, 0.f, 0.f};
    a.gaussSeidelSweep({{2}}, two, b, z, true, false);
    // 3 / 2 = 1.5; taking the diagonal as a reciprocal would give 6.
    EXPECT_FLOAT_EQ(z[2], 1.5f);
    EXPECT_FLOAT_EQ(z[0], 0.f);
}

}  // namespace
}  // namespace velkora::poisson
