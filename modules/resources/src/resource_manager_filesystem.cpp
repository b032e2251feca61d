#include <glog/logging.h>

#include "velkora/resources/resource_manager.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/write_whole_file.h"

namespace velkora {
namespace {

// Creates the folder that is to hold `target`; false when it is still missing.
bool ensureParentFolder(const std::string& target) {
    const std::size_t slash = target.find_last_of(kPathSeparator);
    if (slash == std::string::npos || slash == 0) return true;
    const std::string parent = target.substr(0, slash);
    if (!doesDirectoryExist(parent)) createDirectories(parent);
    return doesDirectoryExist(parent);
}

}  // namespace

ResourceManagerFilesystem::ResourceManagerFilesystem(std::string rootPath, std::unique_ptr<ResourcePolicy> p)
    : ResourceManager(std::move(p)), rootPath_(std::move(rootPath)) {}

std::string ResourceManagerFilesystem::pathOfStored(const std::string& storedName) const {
    return rootPath_.empty() ? storedName : joinPath(rootPath_, storedName);
}

std::string ResourceManagerFilesystem::resourcePath(const std::string& name) const {
    if (!isAcceptedResourceName(name)) {
        LOG(ERROR) << "Wrong resource: " << name;
        return std::string();
    }
    return pathOfStored(policy->storedName(name));
}

std::unique_ptr<Resource> ResourceManagerFilesystem::getResource(const std::string& name) const {
    std::unique_ptr<Resource> resource;
    if (!isAcceptedResourceName(name)) {
        LOG(ERROR) << "Wrong resource: " << name;
        resource = std::make_unique<ResourceInMemory>(std::string(), false);
    } else {
        resource = std::make_unique<ResourceFilesystem>(pathOfStored(policy->storedName(name)));
        policy->onLoad(name, resource);
    }
    resource->name = name;
    return resource;
}

bool ResourceManagerFilesystem::saveResource(const std::string& name, const std::string& sourceFile) const {
    if (!isAcceptedResourceName(name)) {
        LOG(ERROR) << "Wrong resource: " << name;
        return false;
    }
    std::unique_ptr<Resource> resource = std::make_unique<ResourceFilesystem>(sourceFile);
    policy->onSave(name, resource);
    if (!resource->good()) {
        LOG(ERROR) << "Unable create resource: " << name << ", from file: " << sourceFile;
        return false;
    }
    const std::string target = pathOfStored(policy->storedName(name));
    if (!ensureParentFolder(target) || !writeWholeFile(target, resource->read())) {
        LOG(ERROR) << "Unable to write resource: " << name << ", to file: " << target;
        return false;
    }
    return true;
}

std::string ResourceManagerFilesystem::root() const { return rootPath_; }

void ResourceManagerFilesystem::setRoot(const std::string& path) { rootPath_ = path; }

}  // namespace velkora
