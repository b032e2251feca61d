#include "velkora/core/supernodal_cholesky.h"

#include <mutex>

#include <Eigen/CholmodSupport>
#include <omp.h>

#include "velkora/core/check.h"

// OpenBLAS, when it is the BLAS behind CHOLMOD, would start a spinning thread per
// processor for the dense blocks; the factorisations run beside other work (the haircut
// worker, other avatars), and more threads did not make them faster.
extern "C" int openblas_get_num_threads(void) __attribute__((weak));
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace velkora {
namespace {

// Runs CHOLMOD's steps serially. BLAS at one thread. OpenMP without active levels:
// CHOLMOD's supernodal steps open a region of four threads per supernode, tens of
// thousands of them a factorisation, and the team spins between them on the cores that the
// rest of the program needs; serial, the factorisation is faster still. The thread count
// of those regions is fixed, only no active level stops them. The OpenMP runtime keeps
// the active levels per thread, so each user saves and restores its own thread's; the
// BLAS thread count is process-wide, so nested or concurrent users share one saved count.
class SerialSteps {
public:
    SerialSteps() : levels_(omp_get_max_active_levels()) {
        omp_set_max_active_levels(0);
        std::lock_guard<std::mutex> lock(mutex());
        if (users()++ > 0) return;
        blasThreads() = haveOpenBlas() ? openblas_get_num_threads() : 0;
        if (haveOpenBlas()) openblas_set_num_threads(1);
    }
    ~SerialSteps() {
        omp_set_max_active_levels(levels_);
        std::lock_guard<std::mutex> lock(mutex());
        if (--users() > 0) return;
        if (haveOpenBlas() && blasThreads() > 0) openblas_set_num_threads(blasThreads());
    }
    SerialSteps(const SerialSteps&) = delete;
    SerialSteps& operator=(const SerialSteps&) = delete;

private:
    static bool haveOpenBlas() { return openblas_get_num_threads && openblas_set_num_threads; }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& users() {
        static int n = 0;
        return n;
    }
    static int& blasThreads() {
        static int n = 0;
        return n;
    }

    int levels_;  // this thread's before
};

}  // namespace

struct SupernodalCholesky::Factor {
    Eigen::CholmodSupernodalLLT<Eigen::SparseMatrix<double>, Eigen::Lower> llt;
    bool ok = false;
};

SupernodalCholesky::SupernodalCholesky() : factor_(std::make_unique<Factor>()) {
    // Nested dissection orders these systems for less arithmetic, but finding the order
    // takes longer than the factorisation it saves.
    auto& common = factor_->llt.cholmod();
    common.nmethods = 1;
    common.method[0].ordering = CHOLMOD_AMD;
    common.postorder = 1;
    common.print = 0;  // a matrix that is not positive definite is the caller's to handle
}

SupernodalCholesky::~SupernodalCholesky() = default;
SupernodalCholesky::SupernodalCholesky(SupernodalCholesky&&) noexcept = default;
SupernodalCholesky& SupernodalCholesky::operator=(SupernodalCholesky&&) noexcept = default;

void SupernodalCholesky::compute(const Eigen::SparseMatrix<double>& A) {
    VK_CHECK_EQ(A.rows(), A.cols());
    const SerialSteps serial;
    factor_->llt.compute(A);
    factor_->ok = factor_->llt.info() == Eigen::Success;
}

Eigen::ComputationInfo SupernodalCholesky::info() const {
    return factor_->ok ? Eigen::Success : Eigen::NumericalIssue;
}

Eigen::MatrixXd SupernodalCholesky::solve(const Eigen::MatrixXd& rhs) const {
    VK_CHECK(factor_->ok) << "no factorisation to solve with";
    VK_CHECK_EQ(rhs.rows(), factor_->llt.rows());
    if (rhs.cols() == 0) return Eigen::MatrixXd(rhs.rows(), 0);
    const SerialSteps serial;
    return factor_->llt.solve(rhs);
}

}  // namespace velkora
