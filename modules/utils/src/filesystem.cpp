#include "velkora/utils/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "velkora/core/check.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// Reads the entries of an open directory stream (which it closes), sorted;
// entries are classified without following links.
void readEntries(DIR* dir, std::vector<std::string>* directories, std::vector<std::string>* files) {
    const int fd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isDirectory = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        std::vector<std::string>* target = isDirectory ? directories : files;
        if (target) target->push_back(name);
    }
    closedir(dir);
    if (directories) std::sort(directories->begin(), directories->end());
    if (files) std::sort(files->begin(), files->end());
}

// Empties the directory open as fd (which it takes over), files first, then each
// subdirectory, which is opened relative to its parent without following a link:
// a link put in place of a listed folder is unlinked, not descended into.
void emptyDirectoryAt(int fd) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    std::vector<std::string> directories, files;
    // The stream closes fd; keep our own handle for the unlinks.
    const int parent = dup(fd);
    readEntries(dir, &directories, &files);
    if (parent < 0) return;
    for (const std::string& name : files) unlinkat(parent, name.c_str(), 0);
    for (const std::string& name : directories) {
        const int child = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno == ELOOP || errno == ENOTDIR) unlinkat(parent, name.c_str(), 0);
            continue;
        }
        emptyDirectoryAt(child);
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    close(parent);
}

}  // namespace

void listDirectory(const std::string& path, std::vector<std::string>* directories,
                   std::vector<std::string>* files, bool omitHidden) {
    if (directories) directories->clear();
    if (files) files->clear();
    DIR* dir = path.empty() ? nullptr : opendir(path.c_str());
    if (dir == nullptr) {
        LOG(ERROR) << "Path not found: " << path;
        return;
    }
    if (!omitHidden) closedir(dir);
    VK_CHECK(omitHidden);
    readEntries(dir, directories, files);
}

bool canListDirectory(const std::string& path) {
    DIR* dir = path.empty() ? nullptr : opendir(path.c_str());
    if (dir == nullptr) return false;
    closedir(dir);
    return true;
}

void removeDirectoryRecursive(const std::string& path, bool removeSelf) {
    struct stat st {};
    if (removeSelf && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        unlink(path.c_str());  // the link goes, its target stays
        return;
    }
    // When the folder itself goes, a link swapped in after the check is never followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (removeSelf ? O_NOFOLLOW : 0);
    const int fd = path.empty() ? -1 : open(path.c_str(), flags);
    if (fd < 0) {
        // One line per listing, as the two listings of a folder would report.
        LOG(ERROR) << "Path not found: " << path;
        LOG(ERROR) << "Path not found: " << path;
        return;
    }
    emptyDirectoryAt(fd);
    if (removeSelf) rmdir(path.c_str());
}

bool doesDirectoryExist(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool doesFileExist(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::int64_t filesize(const char* path) {
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    if (access(path, R_OK) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::string getDirectory(const std::string& path) {
    const std::size_t at = path.rfind(kPathSeparator);
    if (at == std::string::npos) return doesDirectoryExist(path) ? path : std::string(".");
    return path.substr(0, at);
}

std::string getParentDirectory(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(0, at);
}

std::string getFileName(const std::string& path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string getFileExtension(const std::string& path) {
    const std::string name = getFileName(path);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string getLastPathComponent(const std::string& path, const std::string& separators) {
    const std::size_t last = path.find_last_of(separators);
    if (last == std::string::npos) return path;
    if (last + 1 < path.size()) return path.substr(last + 1);
    const std::size_t n = path.find_last_not_of(separators);
    if (n == std::string::npos) return std::string();
    const std::size_t d = path.find_last_of(separators, n);
    if (d == std::string::npos) return path.substr(0, n + 1);
    return path.substr(d + 1, n - d);
}

void createDirectory(const std::string& path) {
    if (doesDirectoryExist(path)) return;
    const int isCreated = mkdir(path.c_str(), 0777) == 0 ? 1 : 0;
    VK_CHECK_EQ(isCreated, true) << path;
}

void createDirectories(const std::string& path) {
    if (path.empty()) return;
    // Walk back to the deepest existing folder, collecting the missing levels;
    // each level keeps the separator it ends in.
    std::string current = path;
    std::deque<std::string> levels;
    while (!current.empty() && !doesDirectoryExist(current)) {
        std::size_t begin = current.size() - 1;
        while (begin > 0 && current[begin - 1] != kPathSeparator) --begin;
        levels.push_front(current.substr(begin));
        current.erase(begin);
    }
    std::string built = current;
    for (const std::string& level : levels) {
        // A separator is added only where the built part lacks one, so a rooted path
        // does not start with two.
        if (!built.empty() && built.back() != kPathSeparator) built += kPathSeparator;
        built += level;
        // A level that is already there (a doubled separator, another process) is fine.
        if (mkdir(built.c_str(), 0777) != 0 && !(errno == EEXIST && doesDirectoryExist(built))) return;
    }
}

}  // namespace velkora
