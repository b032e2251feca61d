#pragma once
// The fast-ops engine's worker pool started around a test binary, so the parallel loops
// of the tests run on its threads; each binary registers it once.

#include <gtest/gtest.h>

#include "velkora/fastops/thread_pool.h"

namespace velkora {

class FastOpsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { startFastOps(resetFastOpsState(state()), false); }
    void TearDown() override { stopFastOps(state()); }
    static FastOpsScopeState& state() {
        static FastOpsScopeState s;
        return s;
    }
};

}  // namespace velkora
