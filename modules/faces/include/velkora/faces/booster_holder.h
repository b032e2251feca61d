#pragma once
// One XGBoost booster, owned: created empty with the seed 42 and one thread, freed on
// destruction.

#include <string>

#include <xgboost/c_api.h>

namespace velkora {

class BoosterHolder {
public:
    // XGBoosterCreate without cached matrices, "seed" = "42", "nthread" = "1"; a failure throws
    // CheckFailure with the library's last error and leaks nothing.
    BoosterHolder();
    // A failed free logs an ERROR; a destructor never throws.
    ~BoosterHolder();
    BoosterHolder(BoosterHolder&& other) noexcept;
    BoosterHolder& operator=(BoosterHolder&& other) noexcept;
    BoosterHolder(const BoosterHolder&) = delete;
    BoosterHolder& operator=(const BoosterHolder&) = delete;

    BoosterHandle handle() const { return booster_; }

    // Loads the model held by the resource `name` of the process-wide store.
    void loadFromResource(const std::string& name);

private:
    BoosterHandle booster_ = nullptr;
};

// The library's text of its last failure.
std::string xgboostLastError();

}  // namespace velkora
