#pragma once
// File-system helpers over narrow path strings, on POSIX.

#include <cstdint>
#include <string>
#include <vector>

namespace velkora {

// Bare names of the entries of path, each list sorted bytewise; "." and ".."
// never appear. A symbolic link is listed as a file, whatever it points to.
// A folder that cannot be opened logs "Path not found: <path>" and leaves both
// lists empty. omitHidden must be true (hidden entries are listed all the same).
void listDirectory(const std::string& path, std::vector<std::string>* directories,
                   std::vector<std::string>* files, bool omitHidden);

// Whether path is a folder that can be opened for listing.
bool canListDirectory(const std::string& path);

// Deletes everything inside path, and path itself when removeSelf is set.
// Symbolic links inside are removed, never followed. Failures are silent.
void removeDirectoryRecursive(const std::string& path, bool removeSelf);

bool doesDirectoryExist(const std::string& path);
// Any existing entry that is not a directory counts as a file.
bool doesFileExist(const std::string& path);

// Size in bytes of a regular file, -1 when it cannot be read.
std::int64_t filesize(const char* path);

// Everything before the last kPathSeparator; without one, the path itself when it
// is an existing directory, else ".".
std::string getDirectory(const std::string& path);
// Everything before the last "/" or "\\"; without one, the whole path.
std::string getParentDirectory(const std::string& path);
// Everything after the last "/" or "\\"; without one, the whole path.
std::string getFileName(const std::string& path);
// The file name's extension from its last "." on (".png"), or "" when it has none;
// a dot in a folder name is not an extension.
std::string getFileExtension(const std::string& path);
// The last run of characters not in separators (a set), trailing ones skipped.
std::string getLastPathComponent(const std::string& path, const std::string& separators);

// Creates one directory (its parent must exist); a failure is a failed check
// "isCreated == true" with the path.
void createDirectory(const std::string& path);
// Creates every missing level of path; stops silently at the first level that
// cannot be created (callers test the folder afterwards).
void createDirectories(const std::string& path);

}  // namespace velkora
