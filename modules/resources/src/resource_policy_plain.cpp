#include <algorithm>

#include "velkora/resources/resource_policy.h"

namespace velkora {

std::string ResourcePolicyPlain::storedName(const std::string& name) const {
    // Logical names are joined with either separator; the file system knows only '/'.
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '\\', '/');
    return stored;
}

void ResourcePolicyPlain::onLoad(const std::string&, std::unique_ptr<Resource>&) const {}

void ResourcePolicyPlain::onSave(const std::string&, std::unique_ptr<Resource>&) const {}

}  // namespace velkora
