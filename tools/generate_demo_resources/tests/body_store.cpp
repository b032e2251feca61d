/*
 * Generates the body resources once per build of the test binary, packs them into an encrypted
 * store on disk and serves them to tests in both forms: the plain source bytes and the resource
 * read back through the manager. The first use of the singleton builds or reuses the cached store
 * under a file lock, loads the list of names and installs its manager as the global one. Separate
 * helpers run shell commands and look at the environment.
 */
#include "body_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/resources/pack_resources.h"
#include "velkora/resources/resource_policy_encrypted.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo::testing {

namespace {

// Packing and reading each take ownership of a policy, so each gets a fresh one; both must be
// built alike for the manager to read what was packed.
std::unique_ptr<ResourcePolicy> encryptedPolicy() {
    return std::make_unique<ResourcePolicyEncrypted>(true, std::make_unique<ResourceEncryptor>());
}

// A new build of the tests (and so of the generator) gets a store of its own.
std::string buildKey() {
    // Size and modification time identify the running executable, so relinking it changes the key
    // even when the size stays the same.
    struct stat s {};
    if (stat("/proc/self/exe", &s) != 0) throw std::runtime_error("cannot stat the test binary");
    std::ostringstream key;
    key << s.st_size << "_" << s.st_mtim.tv_sec << "_" << s.st_mtim.tv_nsec;
    return key.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Resource names may contain folders, which have to exist before the stream can open the file.
    createDirectories(getDirectory(path));
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Holds an exclusive lock on a file while it lives.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_CREAT | O_RDWR, 0644)) {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    }
    // Closing the descriptor releases the flock; the kernel does the same if the process dies, so
    // a crashed run doesn't block later ones.
    ~FileLock() { close(fd_); }

private:
    int fd_;
};

}  // namespace

BodyStore& BodyStore::instance() {
    static BodyStore store;
    return store;
}

BodyStore::BodyStore() {
    const std::string cache = joinPath(VELKORA_BINARY_DIR, "tools", "generate_demo_resources", "body_store_cache");
    createDirectories(cache);
    const std::string root = joinPath(cache, buildKey());
    source_ = joinPath(root, "src");
    store_ = joinPath(root, "store");
    const std::string list = joinPath(root, "names.txt");
    {
        FileLock lock(joinPath(cache, "lock"));
        // Checked under the lock: a process that waited while another built the store finds the
        // list and skips the work.
        if (!doesFileExist(list)) {
            // Stores of earlier builds are of no use any more.
            std::vector<std::string> old;
            listDirectory(cache, &old, nullptr, true);
            for (const std::string& d : old) removeDirectoryRecursive(joinPath(cache, d), true);
            ResourceSet set;
            addBodyResources(set, DemoOptions());
            std::string names;
            for (const auto& [name, bytes] : set) {
                writeFile(joinPath(source_, name), bytes);
                names += name + "\n";
            }
            if (!packResources(source_, store_, encryptedPolicy())) throw std::runtime_error("packing failed");
            writeFile(list, names);  // last: its presence says the store is complete
        }
    }
    std::istringstream in(readFile(list));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) names_.push_back(line);
    // The global instance is a raw pointer; manager_ keeps ownership.
    manager_ = std::make_unique<ResourceManagerFilesystem>(store_, encryptedPolicy());
    ResourceManager::setInstance(manager_.get());
}

std::string BodyStore::sourceBytes(const std::string& name) const { return readFile(joinPath(source_, name)); }

std::unique_ptr<Resource> BodyStore::get(const std::string& name) const { return manager_->getResource(name); }

// Returns stdout and stderr together. The status is pclose's wait status, so exit code 1 arrives
// as 256, and it stays untouched if popen fails.
std::string runCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return output;
}

bool haveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool judgeRequired() {
    // Only the exact value "true" counts; unset, "1" or "TRUE" give false.
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

}  // namespace velkora::demo::testing
