/*
 * Gives a test its own folder that goes away with the fixture, and moves whole files as binary
 * strings, so zero bytes and line ends survive. Generated bytes depend on length and seed alone,
 * which makes failures repeatable.
 */
#pragma once
// Small fixtures shared by the resource tests: a scratch folder, file helpers and
// a glog sink that records what was logged.

#include <glog/logging.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velkora/core/testing/log_capture.h"
#include "velkora/utils/filesystem.h"
#include "velkora/core/testing/outside_judge.h"

namespace velkora::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X in place, so this must be a writable array; path_ copies the
        // result before the array goes out of scope.
        char pattern[] = "/tmp/velkora_resources_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) removeDirectoryRecursive(path_, true);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Deterministic bytes that barely compress.
inline std::string pseudoRandomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short cycles.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        // High half first: 0x3f gives "3f".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace velkora::testing
