#pragma once
// Building a store from a folder of files: each file under the folder becomes the
// resource named by its relative path ('/'-separated).

#include <memory>
#include <string>
#include <vector>

#include "velkora/resources/resource_policy.h"

namespace velkora {

// Relative paths of every file under `sourceFolder`, recursively, sorted bytewise,
// into `names`. False, after an ERROR naming each one, when `sourceFolder` or a
// folder below it cannot be listed; `names` then holds the files of the others.
bool listResourceNames(const std::string& sourceFolder, std::vector<std::string>& names);

// Stores every file under `sourceFolder` into `storeFolder` through `policy` (null:
// plain). Returns false, after an ERROR per failure, when the source is no folder,
// a folder below it cannot be listed (nothing is stored then), two files share a
// stored name, or any file could not be stored.
bool packResources(const std::string& sourceFolder, const std::string& storeFolder,
                   std::unique_ptr<ResourcePolicy> policy);

}  // namespace velkora
