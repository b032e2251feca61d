#pragma once
// Sparse symmetric positive definite systems on CHOLMOD's supernodal Cholesky
// factorisation, ordered by minimum degree. Systems of a mesh or an image grid fill in
// far more than a column-by-column factorisation handles quickly; in dense blocks the
// same work takes a fraction of the time.

#include <memory>

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace velkora {

class SupernodalCholesky {
public:
    SupernodalCholesky();
    ~SupernodalCholesky();
    SupernodalCholesky(SupernodalCholesky&&) noexcept;
    SupernodalCholesky& operator=(SupernodalCholesky&&) noexcept;

    // Factorises A, of which only the lower triangle is read; info() then tells whether
    // it was positive definite.
    void compute(const Eigen::SparseMatrix<double>& A);
    Eigen::ComputationInfo info() const;
    // The solution of A x = rhs for every column of rhs at once; compute must have
    // succeeded.
    Eigen::MatrixXd solve(const Eigen::MatrixXd& rhs) const;

private:
    struct Factor;
    std::unique_ptr<Factor> factor_;
};

}  // namespace velkora
