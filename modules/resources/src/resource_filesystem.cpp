#include <sys/stat.h>

#include "velkora/core/check.h"
#include "velkora/resources/resource.h"

namespace velkora {
namespace {

// An ifstream opens a directory without complaint on Linux and then reads nothing.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ResourceFilesystem::ResourceFilesystem(std::string filePath) : path(std::move(filePath)) {
    if (isRegularFile(path))
        fileStream_.open(path, std::ios::in | std::ios::binary);
    else
        fileStream_.setstate(std::ios::failbit);
}

bool ResourceFilesystem::good() const { return fileStream_.good(); }

std::string ResourceFilesystem::read() {
    std::ifstream& stream = fileStream_;
    VK_CHECK(stream.good()) << "Could not open file for reading, file: " << path;
    fileStream_.seekg(0, std::ios::end);
    const std::streamoff size = fileStream_.tellg();
    fileStream_.seekg(0, std::ios::beg);
    VK_CHECK(size >= 0) << "Could not read file: " << path;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    fileStream_.read(&bytes[0], size);
    // A file cut short while we read must not pass for the whole resource.
    VK_CHECK_EQ(fileStream_.gcount(), size) << "Could not read file: " << path;
    return bytes;
}

std::istream& ResourceFilesystem::stream() {
    std::ifstream& stream = fileStream_;
    VK_CHECK(stream.good()) << "Could not open file for reading, file: " << path;
    return fileStream_;
}

}  // namespace velkora
