#pragma once
// Test support: a folder that cannot be opened for listing, even by root, for
// checking that code walking a tree reports what it could not read.

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace velkora::testing {

// Makes, below `parent`, a folder whose path is longer than the system takes,
// though each step down to it is short, with one file "lost.bin" in it; returns
// its path.
inline std::string makeUnlistableFolder(const std::string& parent) {
    const std::string step(200, 'd');
    std::string path = parent;
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(fd, 0) << parent;
    while (fd >= 0 && path.size() <= PATH_MAX) {
        EXPECT_EQ(::mkdirat(fd, step.c_str(), 0755), 0);
        const int child = ::openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = child;
        path += "/" + step;
    }
    if (fd < 0) return path;
    const int file = ::openat(fd, "lost.bin", O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(fd);
    return path;
}

}  // namespace velkora::testing
