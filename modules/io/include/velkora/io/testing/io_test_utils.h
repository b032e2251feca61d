#pragma once
// Test support of the modules that write model files: a scratch folder per test
// below the build tree, whole-file reads, shell commands and small meshes.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "velkora/core/check.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/expect_cv_assert.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/io/model_data.h"
#include "velkora/io/testing/square_model.h"
#include "velkora/utils/filesystem.h"

namespace velkora::testing {

// A fresh folder below the build tree, removed again by the fixture.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::string(VELKORA_BINARY_DIR) + "/io_scratch/" + name;
        if (doesDirectoryExist(dir_)) removeDirectoryRecursive(dir_, true);
        createDirectories(dir_);
    }
    void TearDown() override { removeDirectoryRecursive(dir_, true); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Output of a shell command, or "" when it failed.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int rc = pclose(pipe);
    if (status) *status = rc;
    return output;
}

}  // namespace velkora::testing

namespace velkora::testing {

// Vertex and face counts that assimp's raw import reports, or {-1, -1}.
struct AssimpCounts {
    long vertices = -1;
    long faces = -1;
};

inline AssimpCounts assimpCounts(const std::string& path) {
    AssimpCounts counts;
    const std::string out = runCommand("assimp info '" + path + "' -r");
    auto valueAfter = [&out](const std::string& key) {
        const std::size_t pos = out.find("\n" + key);
        return pos == std::string::npos ? -1L : std::atol(out.c_str() + pos + 1 + key.size());
    };
    counts.vertices = valueAfter("Vertices:");
    counts.faces = valueAfter("Faces:");
    return counts;
}

}  // namespace velkora::testing
