#pragma once
// The store the build wrote, registered as the program registers its own, with the
// fast kernels lent to the network layers as they are during a run.

#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/demo_resources/demo_store.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::testing {

inline std::string buildStoreFolder() { return joinPath(VELKORA_BINARY_DIR, demo::kDemoStoreFolder); }

inline std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// The exit status of a shell command (-1 when it did not exit), its output kept in `log`.
inline int runLogged(const std::string& command, const std::string& log) {
    const int status = std::system((command + " >" + shellQuoted(log) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program on `photo` with the build's store and the demo's parameters, as the README
// runs it, its avatar written into `folder`.
inline int runDemoProgram(const std::string& photo, const std::string& folder, const std::string& log) {
    const std::string demo = joinPath(VELKORA_SOURCE_DIR, "scripts", "demo");
    return runLogged(shellQuoted(VELKORA_PROGRAM) + " " + shellQuoted(photo) + " " + shellQuoted(folder) + " " +
                         shellQuoted(buildStoreFolder()) + " -computationParams " +
                         shellQuoted(joinPath(demo, "computation.json")) + " -exportParams " +
                         shellQuoted(joinPath(demo, "export.json")),
                     log);
}

class DemoStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(doesDirectoryExist(buildStoreFolder())) << "the build writes " << buildStoreFolder();
        manager_ = std::make_unique<ResourceManagerFilesystem>(buildStoreFolder(), demo::demoStorePolicy());
        ResourceManager::setInstance(manager_.get());
    }
    void TearDown() override { ResourceManager::setInstance(nullptr); }

    FastOpsScope scope_;
    std::unique_ptr<ResourceManagerFilesystem> manager_;
};

}  // namespace velkora::testing
