#pragma once
// Support of the stage tests: the demo store the build writes, registered as a run
// registers its store, stand-in networks, the demo photo, progress recording and
// judges that may be missing locally but never under CI.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/demo_resources/demo_store.h"
#include "velkora/fastops/fast_ops_scope.h"
#include "velkora/inference/engine_graph_builders.h"
#include "velkora/pipeline/pipeline_state.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora::testing {

// The store of the build, with the fast kernels lent to the network layers.
class DemoStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string folder = joinPath(VELKORA_BINARY_DIR, demo::kDemoStoreFolder);
        ASSERT_TRUE(doesDirectoryExist(folder)) << "the build writes " << folder;
        manager_ = std::make_unique<ResourceManagerFilesystem>(folder, demo::demoStorePolicy());
        ResourceManager::setInstance(manager_.get());
    }
    void TearDown() override { ResourceManager::setInstance(nullptr); }

    FastOpsScope scope_;
    std::unique_ptr<ResourceManagerFilesystem> manager_;
};

// A store that answers from another one, except for the names it hides (not good)
// or holds other bytes for, and records every name asked for, so a test can tell
// which models a stage read; registered while it lives, the other one again after.
class AlteredStore : public ResourceManager {
public:
    explicit AlteredStore(ResourceManager* base) : ResourceManager(nullptr), base_(base) {
        ResourceManager::setInstance(this);
    }
    ~AlteredStore() override { ResourceManager::setInstance(base_); }

    void hide(const std::string& name) { replaced_[name] = {std::string(), false}; }
    void replace(const std::string& name, std::string bytes) { replaced_[name] = {std::move(bytes), true}; }

    // How often the name was asked for since the last forget(), either separator
    // standing for the other as in the store.
    int fetches(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count(fetched_.begin(), fetched_.end(), slashed(name)));
    }
    // The names asked for that start with prefix, in order, with '/' separators.
    std::vector<std::string> fetchedUnder(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> names;
        const std::string p = slashed(prefix);
        for (const std::string& name : fetched_)
            if (name.compare(0, p.size(), p) == 0) names.push_back(name);
        return names;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        fetched_.clear();
    }

    std::unique_ptr<Resource> getResource(const std::string& name) const override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fetched_.push_back(slashed(name));
        }
        const auto it = replaced_.find(name);
        if (it == replaced_.end()) return base_->getResource(name);
        auto resource = std::make_unique<ResourceInMemory>(it->second.first, it->second.second);
        resource->name = name;
        return resource;
    }
    bool saveResource(const std::string&, const std::string&) const override { return false; }
    std::string resourcePath(const std::string& name) const override { return base_->resourcePath(name); }
    std::string root() const override { return base_->root(); }
    void setRoot(const std::string&) override {}

private:
    static std::string slashed(std::string name) {
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    }

    ResourceManager* base_;
    std::map<std::string, std::pair<std::string, bool>> replaced_;
    mutable std::mutex mutex_;  // stages may fetch from the haircut worker too
    mutable std::vector<std::string> fetched_;
};

// scikit-image's astronaut, the photo the demo face networks are made from; empty
// when it is not installed.
inline cv::Mat demoPhoto() {
#ifdef VELKORA_DEMO_PHOTO
    return cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR);
#else
    return cv::Mat();
#endif
}

// An engine classifier whose score is `score` whatever it sees; 6 input planes for the glasses check.
inline std::string classifierNetwork(int inputPlanes, float score) {
    NetworkBuilder b = constantEngineNetwork({{9, {score}}});
    buildClassifier(b, inputPlanes);
    return b.bytes();
}

// The fractions a stage reports.
struct ProgressRecord {
    std::vector<float> values;
    ProgressCallback callback() {
        return [this](float value) { values.push_back(value); };
    }
};

}  // namespace velkora::testing
