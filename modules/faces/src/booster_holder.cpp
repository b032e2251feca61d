#include "velkora/faces/booster_holder.h"

#include <glog/logging.h>

#include <utility>

#include "velkora/core/check.h"
#include "velkora/resources/resource_manager.h"
#include "xgboost_calls.h"

namespace velkora {
namespace {

void freeBooster(BoosterHandle booster) {
    if (booster != nullptr && XGBoosterFree(booster) != 0)
        LOG(ERROR) << "Check failed: XGBoosterFree(booster) == 0 " << xgboostLastError();
}

}  // namespace

std::string xgboostLastError() {
    const char* text = XGBGetLastError();
    return text != nullptr ? text : "";
}

BoosterHolder::BoosterHolder() {
    BoosterHandle booster = nullptr;
    VK_CHECK(XGBoosterCreate(NULL, 0, &booster) == 0) << xgboostLastError();
    // A throwing constructor runs no destructor, so a failed parameter frees the booster here.
    try {
        const char* seed = "42";
        VK_CHECK(XGBoosterSetParam(booster, "seed", seed) == 0) << xgboostLastError();
        // Every prediction is one row: fanning it out over OpenMP threads costs far more
        // than walking the trees, and the result is the same.
        const char* threads = "1";
        VK_CHECK(XGBoosterSetParam(booster, "nthread", threads) == 0) << xgboostLastError();
    } catch (...) {
        freeBooster(booster);
        throw;
    }
    booster_ = booster;
}

BoosterHolder::~BoosterHolder() { freeBooster(booster_); }

BoosterHolder::BoosterHolder(BoosterHolder&& other) noexcept : booster_(std::exchange(other.booster_, nullptr)) {}

BoosterHolder& BoosterHolder::operator=(BoosterHolder&& other) noexcept {
    if (this != &other) {
        freeBooster(booster_);
        booster_ = std::exchange(other.booster_, nullptr);
    }
    return *this;
}

void BoosterHolder::loadFromResource(const std::string& name) {
    const std::unique_ptr<Resource> modelResource = ResourceManager::getInstance()->getResource(name);
    VK_CHECK(modelResource->good()) << name;
    const std::string buffer = modelResource->read();
    const bst_ulong length = buffer.size();
    BoosterHandle booster = booster_;
    VK_CHECK(XGBoosterLoadModelFromBuffer(booster, buffer.data(), length) == 0) << xgboostLastError();
}

namespace xgb {

MatrixGuard::~MatrixGuard() {
    if (!dismissed_ && handle_ != nullptr && XGDMatrixFree(handle_) != 0)
        LOG(ERROR) << "Check failed: XGDMatrixFree(inputHandler) == 0 " << xgboostLastError();
}

}  // namespace xgb
}  // namespace velkora
