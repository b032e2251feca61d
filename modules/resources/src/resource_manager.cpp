#include "velkora/resources/resource_manager.h"

#include <glog/logging.h>

#include <mutex>

#include "velkora/utils/path_utils.h"
#include "velkora/utils/string_utils.h"

namespace velkora {
namespace {

std::mutex& registrationMutex() {
    static std::mutex mutex;
    return mutex;
}

ResourceManager*& registeredManager() {
    static ResourceManager* manager = nullptr;
    return manager;
}

}  // namespace

bool isAcceptedResourceName(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.find('\0') != std::string::npos) return false;
    // Empty parts are harmless here (the canonical form drops them); the rest of
    // the vetting is the shared rule for outside names.
    std::string compact;
    for (const std::string& part : split(name, "/\\")) compact += (compact.empty() ? "" : "/") + part;
    return isSafeRelativeName(compact);
}

ResourceManager::ResourceManager(std::unique_ptr<ResourcePolicy> p)
    : policy(p ? std::move(p) : std::make_unique<ResourcePolicyPlain>()) {
    LOG(INFO) << "velkora::ResourceManager::ResourceManager";
}

ResourceManager::~ResourceManager() { LOG(INFO) << "velkora::ResourceManager::~ResourceManager"; }

std::unique_ptr<Resource> ResourceManager::createResource(const std::string& name,
                                                          const std::vector<std::uint8_t>& bytes) const {
    std::unique_ptr<Resource> resource = std::make_unique<ResourceInMemory>(bytes, true);
    policy->onLoad(name, resource);
    return resource;
}

ResourceManager* ResourceManager::getInstance() {
    std::lock_guard<std::mutex> lock(registrationMutex());
    ResourceManager*& manager = registeredManager();
    if (!manager) {
        LOG(INFO) << "velkora::ResourceManager::getInstance"
                  << " Resource manager not initialized! Using default implementation";
        static ResourceManagerFilesystem fallback("", std::make_unique<ResourcePolicyPlain>());
        manager = &fallback;
    }
    return manager;
}

void ResourceManager::setInstance(ResourceManager* manager) {
    std::lock_guard<std::mutex> lock(registrationMutex());
    registeredManager() = manager;
}

}  // namespace velkora
