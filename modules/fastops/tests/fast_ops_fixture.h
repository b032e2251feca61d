#pragma once
// Starts the fast-ops engine once for a test binary.

#include <gtest/gtest.h>

#include "velkora/fastops/thread_pool.h"

namespace velkora {

class FastOpsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { startFastOps(resetFastOpsState(state_), false); }
    void TearDown() override { stopFastOps(state_); }

private:
    FastOpsScopeState state_;
};

}  // namespace velkora
