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

// Process-wide, so nested or concurrent users share one saved count.
class SingleThreadedBlas {
public:
    SingleThreadedBlas() {
        if (!openblas_get_num_threads || !openblas_set_num_threads) return;
        std::lock_guard<std::mutex> lock(mutex());
        if (users()++ == 0) {
            saved() = openblas_get_num_threads();
            openblas_set_num_threads(1);
        }
    }
    ~SingleThreadedBlas() {
        if (!openblas_get_num_threads || !openblas_set_num_threads) return;
        std::lock_guard<std::mutex> lock(mutex());
        if (--users() == 0 && saved() > 0) openblas_set_num_threads(saved());
    }
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& users() {
        static int n = 0;
        return n;
    }
    static int& saved() {
        static int n = 0;
        return n;
    }
};

// CHOLMOD's supernodal steps open an OpenMP region of four threads per supernode, tens
// of thousands of them a factorisation, and the team spins between them on the cores that
// the rest of the program needs; serial, the factorisation is faster still. The thread
// count of those regions is fixed, only no active level stops them. That setting is
// process-wide: other OpenMP loops meanwhile run serially, with the same results.
class SerialOpenMp {
public:
    SerialOpenMp() {
        std::lock_guard<std::mutex> lock(mutex());
        if (users()++ == 0) {
            saved() = omp_get_max_active_levels();
            omp_set_max_active_levels(0);
        }
    }
    ~SerialOpenMp() {
        std::lock_guard<std::mutex> lock(mutex());
        if (--users() == 0) omp_set_max_active_levels(saved());
    }
    SerialOpenMp(const SerialOpenMp&) = delete;
    SerialOpenMp& operator=(const SerialOpenMp&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& users() {
        static int n = 0;
        return n;
    }
    static int& saved() {
        static int n = 0;
        return n;
    }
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
    const SingleThreadedBlas oneThread;
    const SerialOpenMp noTeams;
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
    const SingleThreadedBlas oneThread;
    const SerialOpenMp noTeams;
    return factor_->llt.solve(rhs);
}

}  // namespace velkora
