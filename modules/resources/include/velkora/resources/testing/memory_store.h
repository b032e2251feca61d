/*
 * Serves resources from a map instead of files, registering itself on construction and clearing
 * the registration on destruction. Names must match exactly, and no policy step touches the bytes.
 */
#pragma once
// Test and benchmark support: a resource store held in memory that registers itself
// as the process-wide store while it lives.

#include <map>
#include <memory>
#include <string>

#include "velkora/resources/resource.h"
#include "velkora/resources/resource_manager.h"

namespace velkora::testing {

class MemoryStore : public ResourceManager {
public:
    MemoryStore() : ResourceManager(nullptr) { ResourceManager::setInstance(this); }
    // Clears whatever manager is registered at that moment, so the lifetimes of two stores should
    // not overlap.
    ~MemoryStore() override { ResourceManager::setInstance(nullptr); }

    void put(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }

    std::unique_ptr<Resource> getResource(const std::string& name) const override {
        auto it = files_.find(name);
        // The map entry is copied because read() moves the bytes out of the resource. A missing
        // name gives a resource that is not good, whereas a stored empty string is good.
        auto r = std::make_unique<ResourceInMemory>(it == files_.end() ? std::string() : it->second,
                                                    it != files_.end());
        r->name = name;
        return r;
    }
    bool saveResource(const std::string&, const std::string&) const override { return false; }
    std::string resourcePath(const std::string& name) const override { return name; }
    std::string root() const override { return std::string(); }
    void setRoot(const std::string&) override {}

private:
    std::map<std::string, std::string> files_;
};

}  // namespace velkora::testing
