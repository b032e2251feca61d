#pragma once
// Starts the fast-ops engine once for a test binary.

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
