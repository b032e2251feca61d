#pragma once
// Test support for the parameter files: reading a text, the unset colour, and a
// scratch folder for files, removed afterwards.

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace velkora::testing {

// The record after read(record, stream) accepted the text.
template <typename Record, typename Read>
Record readText(const std::string& text, Read read) {
    Record record;
    std::istringstream in(text);
    EXPECT_TRUE(read(record, in)) << text;
    return record;
}

inline bool isUnsetColor(const cv::Scalar& color) {
    return std::isnan(color[0]) && std::isnan(color[1]) && std::isnan(color[2]) && std::isnan(color[3]);
}

class ScratchFolder {
public:
    ScratchFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("velkora_pipeline_" + std::to_string(getpid()) + "_" + std::to_string(counter()++))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

}  // namespace velkora::testing
