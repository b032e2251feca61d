#pragma once
// Writing a whole file so that a failure is reported and leaves no cut file behind.

#include <cstddef>
#include <string>

namespace velkora {

// Replaces path's content with the bytes. False, after an ERROR naming the path, when
// the file cannot be opened, written or closed; a file left half-written is removed.
bool writeWholeFile(const std::string& path, const void* data, std::size_t size);
bool writeWholeFile(const std::string& path, const std::string& bytes);

// Removes the regular file at path (through a link, the file it names). Devices,
// folders and other special files are never removed.
void removeRegularFile(const std::string& path);

}  // namespace velkora
