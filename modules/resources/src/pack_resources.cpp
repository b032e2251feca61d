#include "velkora/resources/pack_resources.h"

#include <glog/logging.h>

#include <algorithm>
#include <map>

#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

void collectNames(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) {
    std::vector<std::string> directories;
    std::vector<std::string> files;
    listDirectory(folder, &directories, &files, true);
    for (const std::string& file : files) names.push_back(prefix.empty() ? file : joinPath(prefix, file));
    for (const std::string& dir : directories)
        collectNames(joinPath(folder, dir), prefix.empty() ? dir : joinPath(prefix, dir), names);
}

}  // namespace

std::vector<std::string> listResourceNames(const std::string& sourceFolder) {
    std::vector<std::string> names;
    collectNames(sourceFolder, "", names);
    std::sort(names.begin(), names.end());
    return names;
}

bool packResources(const std::string& sourceFolder, const std::string& storeFolder,
                   std::unique_ptr<ResourcePolicy> policy) {
    if (!doesDirectoryExist(sourceFolder)) {
        LOG(ERROR) << "Not a folder: " << sourceFolder;
        return false;
    }
    const std::vector<std::string> names = listResourceNames(sourceFolder);
    const ResourceManagerFilesystem store(storeFolder, std::move(policy));
    // Two files that map to one stored file ("a/b" and a file named "a\b") would
    // silently overwrite each other.
    std::map<std::string, std::string> nameOfStored;
    bool clash = false;
    for (const std::string& name : names) {
        const std::string path = store.resourcePath(name);
        if (path.empty()) continue;  // refused; saveResource reports it
        const auto inserted = nameOfStored.emplace(path, name);
        if (!inserted.second) {
            LOG(ERROR) << "Resources " << inserted.first->second << " and " << name << " share one stored file";
            clash = true;
        }
    }
    if (clash) return false;

    bool allStored = true;
    for (const std::string& name : names)
        allStored = store.saveResource(name, joinPath(sourceFolder, name)) && allStored;
    return allStored;
}

}  // namespace velkora
