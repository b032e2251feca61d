#include "velkora/utils/write_whole_file.h"

#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace velkora {

bool writeWholeFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        LOG(ERROR) << "Cannot open file for writing: " << path;
        return false;
    }
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A full disk often shows only when the buffer is flushed at close.
    out.close();
    if (out) return true;
    LOG(ERROR) << "Cannot write file: " << path;
    removeRegularFile(path);
    return false;
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
    return writeWholeFile(path, bytes.data(), bytes.size());
}

void removeRegularFile(const std::string& path) {
    struct stat st {};
    // Running as root, unlinking /dev/full or a folder's link would do real harm.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) ::unlink(resolved);
}

}  // namespace velkora
