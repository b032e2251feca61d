/*
 * Writes a set of named resources as an encrypted store folder and measures such a folder. The
 * resources first become plain files in a scratch folder, which is then packed into the target
 * with the policy from demoStorePolicy. A target folder is accepted only if its content looks like
 * an earlier store, because its files are deleted before packing.
 */
#include "velkora/demo_resources/demo_store.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_encryptor.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {
namespace {

// The strict comparison wants at least one character between prefix and suffix: "res_.bytes" has
// 10 characters, just their sum, and is refused.
bool isStoredFileName(const std::string& name) {
    const std::string prefix = "res_", suffix = ".bytes";
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The stored files of `folder`; fails when it holds anything else.
std::vector<std::string> storedFiles(const std::string& folder) {
    VK_CHECK(canListDirectory(folder)) << "cannot list the folder " << folder;
    std::vector<std::string> directories, files;
    listDirectory(folder, &directories, &files, true);
    VK_CHECK(directories.empty()) << folder << " holds folders, so it is no store; give an empty or new folder";
    for (const std::string& file : files)
        VK_CHECK(isStoredFileName(file)) << folder << " holds " << file
                                         << ", which is no stored file; give an empty or new folder";
    return files;
}

// A scratch folder of the source files, removed on every way out.
class StagingFolder {
public:
    StagingFolder() {
        // An empty TMPDIR counts as unset; otherwise the folder would land directly under the
        // root.
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velkora_demo_XXXXXX";
        // mkdtemp replaces the X's inside the buffer, so path_ can be taken from pattern only
        // afterwards.
        VK_CHECK(mkdtemp(pattern.data()) != nullptr) << "cannot make a scratch folder like " << pattern;
        path_ = pattern;
    }
    ~StagingFolder() { removeDirectoryRecursive(path_, true); }
    // A copy would delete the same folder a second time, and the first deletion would pull the
    // files from under the other object.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    void write(const std::string& name, const std::string& bytes) const {
        VK_CHECK(isAcceptedResourceName(name)) << "the resource name " << name << " is refused";
        const std::string path = joinPath(path_, name);
        createDirectories(getDirectory(path));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes the buffer, so the check below also catches a write that fails only
        // then, as on a full disk.
        out.close();
        VK_CHECK(out.good()) << "cannot write " << path;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<ResourcePolicy> demoStorePolicy() {
    return std::make_unique<ResourcePolicyEncrypted>(true, std::make_unique<ResourceEncryptor>());
}

void writeDemoStore(const ResourceSet& resources, const std::string& folder) {
    VK_CHECK(!folder.empty()) << "no store folder given";
    VK_CHECK(!resources.empty()) << "no resources to store";
    if (doesFileExist(folder) && !doesDirectoryExist(folder)) VK_FATAL() << folder << " is a file, not a folder";
    std::vector<std::string> earlier;
    // Listed before anything is written or deleted, so a folder with foreign content is refused
    // untouched. A missing folder leaves the list empty.
    if (doesDirectoryExist(folder)) earlier = storedFiles(folder);
    // Has to outlive packResources, which reads from it. All resources are staged before the first
    // unlink, so a refused name or failed write leaves the earlier store in place.
    const StagingFolder staging;
    for (const auto& [name, bytes] : resources) staging.write(name, bytes);
    // Files of names no longer generated would stay behind otherwise.
    for (const std::string& file : earlier)
        VK_CHECK(unlink(joinPath(folder, file).c_str()) == 0) << "cannot replace " << joinPath(folder, file);
    VK_CHECK(packResources(staging.path(), folder, demoStorePolicy())) << "packing into " << folder << " failed";
}

std::uint64_t storeSize(const std::string& folder) {
    std::uint64_t total = 0;
    for (const std::string& file : storedFiles(folder)) {
        const std::int64_t size = filesize(joinPath(folder, file).c_str());
        // Checked before the cast, which would turn a negative size into a huge unsigned one.
        VK_CHECK_GE(size, 0) << "cannot read " << joinPath(folder, file);
        total += std::uint64_t(size);
    }
    return total;
}

}  // namespace velkora::demo
