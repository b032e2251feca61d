#pragma once
// The store the build wrote, registered as the program registers its own, with the
// fast kernels lent to the network layers as they are during a run.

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
