#pragma once
// Test support: the message of the check failure that a call throws.

#include <string>

#include "velkora/core/check.h"

namespace velkora::testing {

// The message of the CheckFailure that `f` throws; "" when it throws none.
template <typename F>
std::string checkMessage(F&& f) {
    try {
        f();
    } catch (const CheckFailure& e) {
        return e.message();
    }
    return "";
}

}  // namespace velkora::testing
