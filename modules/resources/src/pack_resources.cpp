#include "velkora/resources/pack_resources.h"

#include <glog/logging.h>

#include <algorithm>
#include <map>

#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

// An empty listing cannot tell an empty folder from one that could not be opened,
// so the folder is tried first: the files below it would go missing unreported.
bool collectNames(const std::string& folder, const std::string& prefix, std::vector<std::string>& names) {
    if (!canListDirectory(folder)) {
        LOG(ERROR) << "Unable to list folder: " << folder;
        return false;
    }
    std::vector<std::string> directories;
    std::vector<std::string> files;
    listDirectory(folder, &directories, &files, true);
    for (const std::string& file : files) names.push_back(prefix.empty() ? file : joinPath(prefix, file));
    bool complete = true;
    for (const std::string& dir : directories)
        complete = collectNames(joinPath(folder, dir), prefix.empty() ? dir : joinPath(prefix, dir), names) && complete;
    return complete;
}

}  // namespace

bool listResourceNames(const std::string& sourceFolder, std::vector<std::string>& names) {
    names.clear();
    const bool complete = collectNames(sourceFolder, "", names);
    std::sort(names.begin(), names.end());
    return complete;
}

bool packResources(const std::string& sourceFolder, const std::string& storeFolder,
                   std::unique_ptr<ResourcePolicy> policy) {
    if (!doesDirectoryExist(sourceFolder)) {
        LOG(ERROR) << "Not a folder: " << sourceFolder;
        return false;
    }
    std::vector<std::string> names;
    if (!listResourceNames(sourceFolder, names)) return false;
    const ResourceManagerFilesystem store(storeFolder, std::move(policy));
    // Two files that map to one stored file ("a/b" and a file named "a\b") would
    // silently overwrite each other.
    std::map<std::string, std::string> nameOfStored;
    bool clash = false;
    for (const std::string& name : names) {
        if (!isAcceptedResourceName(name)) continue;  // refused; saveResource reports it
        const std::string path = store.resourcePath(name);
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
