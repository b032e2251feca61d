#pragma once
// One haircut, outfit or blendshape set that cannot be loaded, fitted or finished is
// left out of the export with an ERROR naming it, and the others go on.

#include <exception>
#include <string>

#include <glog/logging.h>

#include "velkora/core/check.h"

namespace velkora {

// Runs step(); false, after ERROR "Cannot <what>: <reason>", when it throws.
template <typename Step>
bool runAssetStep(const std::string& what, Step&& step) {
    try {
        step();
        return true;
    } catch (const CheckFailure& failure) {
        LOG(ERROR) << "Cannot " << what << ": " << failure.message();
    } catch (const std::exception& e) {
        LOG(ERROR) << "Cannot " << what << ": " << e.what();
    }
    return false;
}

}  // namespace velkora
