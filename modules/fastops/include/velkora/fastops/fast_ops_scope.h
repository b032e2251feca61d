#pragma once
// While alive, keeps the fast-ops engine running and its convolution and 8-bit
// inner-product kernels registered with the network layers. Create it before the
// first network is loaded: layers choose their kernel mode when they are built.

#include "velkora/fastops/thread_pool.h"

namespace velkora {

class FastOpsScope {
public:
    // trapFp: flush-to-zero on the calling thread while the engine runs.
    explicit FastOpsScope(bool trapFp = false);
    ~FastOpsScope();
    FastOpsScope(const FastOpsScope&) = delete;
    FastOpsScope& operator=(const FastOpsScope&) = delete;

private:
    FastOpsScopeState state_;
};

}  // namespace velkora
