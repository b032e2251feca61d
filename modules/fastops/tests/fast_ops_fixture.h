#pragma once
// The fast-ops engine started around a test binary (registered once, in fast_ops_scope_test.cpp).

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
