#pragma once
// Private helpers around the XGBoost C interface.

#include <xgboost/c_api.h>

namespace velkora::xgb {

// Frees a matrix still held when a check throws between creation and the checked free.
class MatrixGuard {
public:
    explicit MatrixGuard(DMatrixHandle& handle) : handle_(handle) {}
    ~MatrixGuard();
    MatrixGuard(const MatrixGuard&) = delete;
    MatrixGuard& operator=(const MatrixGuard&) = delete;
    // The caller frees the matrix itself from here on.
    void dismiss() { dismissed_ = true; }

private:
    DMatrixHandle& handle_;
    bool dismissed_ = false;
};

// Prediction in inference mode: the library's later "training" argument is always 0.
inline int XGBoosterPredict(BoosterHandle handle, DMatrixHandle dmat, int optionMask, unsigned treeLimit,
                            bst_ulong* outLength, const float** outResult) {
    return ::XGBoosterPredict(handle, dmat, optionMask, treeLimit, 0, outLength, outResult);
}

}  // namespace velkora::xgb
