#pragma once
// Binary FBX serialisation of a record tree: header, records with 32-bit end
// offsets, typed values (large arrays deflated) and footer.

#include <cstdint>
#include <string>
#include <vector>

#include "velkora/fbx/fbx_record.h"

namespace velkora::fbx {

// The only file version written: 32-bit record offsets.
constexpr std::uint32_t kFbxVersion = 7400;

// The whole file for the top-level records, in memory. Fails a check when the file
// would pass the 4 GiB that 32-bit offsets reach.
std::string writeFbxBinary(const std::vector<Record>& topLevel);

// Writes writeFbxBinary's bytes to path; false (and an ERROR log) when the file
// cannot be written.
bool saveFbxBinary(const std::string& path, const std::vector<Record>& topLevel);

}  // namespace velkora::fbx
