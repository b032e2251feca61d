#pragma once
// Building a store from a folder of files: each file under the folder becomes the
// resource named by its relative path ('/'-separated).

#include <memory>
#include <string>
#include <vector>

#include "velkora/resources/resource_policy.h"

namespace velkora {

// Relative paths of every file under `sourceFolder`, recursively, sorted bytewise.
std::vector<std::string> listResourceNames(const std::string& sourceFolder);

// Stores every file under `sourceFolder` into `storeFolder` through `policy` (null:
// plain). Returns false, after an ERROR per failure, when the source is no folder or
// any file could not be stored.
bool packResources(const std::string& sourceFolder, const std::string& storeFolder,
                   std::unique_ptr<ResourcePolicy> policy);

}  // namespace velkora
