#pragma once
// A resource store for morph tests: files written under a temporary source folder, packed
// through the encrypted policy and registered as the process-wide manager.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"

namespace velkora::testing {

class FixtureStore {
public:
    FixtureStore() {
        char pattern[] = "/tmp/velkora_morph_XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
    }
    ~FixtureStore() {
        ResourceManager::setInstance(nullptr);
        removeDirectoryRecursive(root_, true);
    }
    // Path of a source file under its logical name ('/'-separated); parents are created.
    std::string sourcePath(const std::string& name) {
        const std::string path = root_ + "/src/" + name;
        createDirectories(getDirectory(path));
        return path;
    }
    void writeBytes(const std::string& name, const void* data, size_t size) {
        std::ofstream(sourcePath(name), std::ios::binary).write(static_cast<const char*>(data), std::streamsize(size));
    }
    // Packs the source folder and registers the store.
    void pack() {
        ASSERT_TRUE(packResources(root_ + "/src", root_ + "/store", policy()));
        manager_ = std::make_unique<ResourceManagerFilesystem>(root_ + "/store", policy());
        ResourceManager::setInstance(manager_.get());
    }

private:
    static std::unique_ptr<ResourcePolicy> policy() {
        return std::make_unique<ResourcePolicyEncrypted>(true, std::make_unique<ResourceEncryptor>());
    }
    std::string root_;
    std::unique_ptr<ResourceManagerFilesystem> manager_;
};

}  // namespace velkora::testing
