#pragma once
// Test support: source files written under their logical names into a scratch
// folder, packed through the encrypted policy the program registers, and the
// store registered as the process-wide one.

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <stdexcept>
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
        char pattern[] = "/tmp/velkora_store_XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
    }
    ~FixtureStore() {
        ResourceManager::setInstance(nullptr);
        removeDirectoryRecursive(root_, true);
    }
    FixtureStore(const FixtureStore&) = delete;
    FixtureStore& operator=(const FixtureStore&) = delete;

    // Path of a source file under its logical name ('/'-separated); parents are created.
    std::string sourcePath(const std::string& name) {
        const std::string path = root_ + "/src/" + name;
        createDirectories(getDirectory(path));
        return path;
    }
    void write(const std::string& name, const std::string& bytes) {
        writeBytes(name, bytes.data(), bytes.size());
    }
    void writeBytes(const std::string& name, const void* data, size_t size) {
        std::ofstream out(sourcePath(name), std::ios::binary);
        out.write(static_cast<const char*>(data), std::streamsize(size));
        if (!out) throw std::runtime_error("cannot write the fixture file " + name);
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
