#pragma once
// How a resource manager maps logical names to stored files and transforms bytes.

#include <memory>
#include <string>

#include "velkora/resources/resource.h"

namespace velkora {

class ResourcePolicy {
public:
    virtual ~ResourcePolicy() = default;
    // The stored file name (relative to the manager's root) of a logical name.
    virtual std::string storedName(const std::string& name) const = 0;
    // Turn stored bytes into the resource's bytes, or the reverse; either may
    // replace the object `resource` holds. A failure leaves a resource that is not good.
    virtual void onLoad(const std::string& name, std::unique_ptr<Resource>& resource) const = 0;
    virtual void onSave(const std::string& name, std::unique_ptr<Resource>& resource) const = 0;
};

// Files stored under their logical names, bytes untouched.
class ResourcePolicyPlain : public ResourcePolicy {
public:
    // The logical name with every '\' turned into the native '/'.
    std::string storedName(const std::string& name) const override;
    void onLoad(const std::string& name, std::unique_ptr<Resource>& resource) const override;
    void onSave(const std::string& name, std::unique_ptr<Resource>& resource) const override;
};

}  // namespace velkora
