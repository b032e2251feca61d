#pragma once
// The process-wide resource store: logical names to stored files through a policy.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velkora/resources/resource.h"
#include "velkora/resources/resource_policy.h"

namespace velkora {

// True for a logical name that may be looked up: not rooted (no leading '/' or '\',
// no drive), no "." or ".." component, no NUL. Repeated or trailing separators pass.
bool isAcceptedResourceName(const std::string& name);

class ResourceManager {
public:
    // A null policy is replaced by ResourcePolicyPlain.
    explicit ResourceManager(std::unique_ptr<ResourcePolicy> policy);
    virtual ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // An in-memory resource over `bytes` after the policy's load step; name stays empty.
    virtual std::unique_ptr<Resource> createResource(const std::string& name,
                                                     const std::vector<std::uint8_t>& bytes) const;
    // Never null and never throws for a missing or damaged file: check good().
    virtual std::unique_ptr<Resource> getResource(const std::string& name) const = 0;
    // Stores the content of `sourceFile` as the resource `name`; false (with an
    // ERROR) when the source cannot be read or the target cannot be written.
    virtual bool saveResource(const std::string& name, const std::string& sourceFile) const = 0;
    // Full path of the stored file of `name`; empty for a refused name.
    virtual std::string resourcePath(const std::string& name) const = 0;
    virtual std::string root() const = 0;
    // Not synchronised: never call while other threads fetch.
    virtual void setRoot(const std::string& path) = 0;

    // The registered manager; when none is, a plain manager over the working folder
    // (built once) is registered and returned. Never null.
    static ResourceManager* getInstance();
    // Registers `manager` (null allowed) without taking ownership.
    static void setInstance(ResourceManager* manager);

protected:
    std::unique_ptr<ResourcePolicy> policy;
};

class ResourceManagerFilesystem : public ResourceManager {
public:
    explicit ResourceManagerFilesystem(std::string rootPath, std::unique_ptr<ResourcePolicy> policy = nullptr);

    std::unique_ptr<Resource> getResource(const std::string& name) const override;
    bool saveResource(const std::string& name, const std::string& sourceFile) const override;
    std::string resourcePath(const std::string& name) const override;
    std::string root() const override;
    void setRoot(const std::string& path) override;

private:
    std::string pathOfStored(const std::string& storedName) const;

    std::string rootPath_;
};

}  // namespace velkora
