/*
 * Writes each resource as a file under the src folder of a fresh directory, packs that into the
 * store folder beside it, and serves the result through a filesystem manager set as the global
 * instance. Packing and reading each get their policy from the same helper, so both sides agree on
 * the stored form. Destruction unsets the instance, then deletes the directory.
 */
#pragma once
// A resource set packed into an encrypted store in a temporary folder, registered
// as the process-wide store while it lives.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::testing {

class TemporaryStore {
public:
    explicit TemporaryStore(const demo::ResourceSet& resources) {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/velkora_demo_XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        for (const auto& [name, bytes] : resources) {
            std::string relative = name;
            for (char& c : relative)
                if (c == '\\') c = '/';
            const std::string path = root_ + "/src/" + relative;
            createDirectories(getDirectory(path));
            // The temporary stream closes at the end of this statement, so the bytes are written
            // out before packing starts.
            std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        }
        if (!packResources(root_ + "/src", root_ + "/store", policy())) throw std::runtime_error("pack");
        manager_ = std::make_unique<ResourceManagerFilesystem>(root_ + "/store", policy());
        ResourceManager::setInstance(manager_.get());
    }
    ~TemporaryStore() {
        // Unset first: manager_ is freed after this body, and the instance is a raw pointer to it.
        ResourceManager::setInstance(nullptr);
        removeDirectoryRecursive(root_, true);
    }

private:
    static std::unique_ptr<ResourcePolicy> policy() {
        return std::make_unique<ResourcePolicyEncrypted>(true, std::make_unique<ResourceEncryptor>());
    }
    std::string root_;
    std::unique_ptr<ResourceManagerFilesystem> manager_;
};

}  // namespace velkora::testing
