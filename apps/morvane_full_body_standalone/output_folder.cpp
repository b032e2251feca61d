#include "output_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <glog/logging.h>

#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

void addSafeNames(const std::vector<std::string>& names, std::vector<std::string>& folders) {
    for (const std::string& name : names)
        if (isSafeRelativeName(name) && std::find(folders.begin(), folders.end(), name) == folders.end())
            folders.push_back(name);
}

// The absolute, folded form of path without a trailing separator; empty when it
// cannot be formed.
fs::path folded(const std::string& path) {
    std::error_code error;
    fs::path p = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return fs::path();
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

}  // namespace

bool isSameOrInside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    const fs::path p = folded(path);
    const fs::path f = folded(folder);
    if (p.empty() || f.empty()) return false;
    const auto [fEnd, pEnd] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    (void)pEnd;
    return fEnd == f.end();
}

std::vector<std::string> exportFolders(const ExportParameters& request) {
    std::vector<std::string> folders{"avatar"};
    if (!request.blendshapes.embed && isMeshFormat(request.blendshapes.format))
        addSafeNames(request.blendshapes.list, folders);
    if (!request.haircuts.embed && isMeshFormat(request.haircuts.format)) addSafeNames(request.haircuts.list, folders);
    if (!request.outfits.embed && isMeshFormat(request.outfits.format)) addSafeNames(request.outfits.list, folders);
    return folders;
}

std::string outputLayoutProblem(const std::string& outputDir, const std::string& resourcesPath,
                                const std::string& intermediateDataPath, const ExportParameters* request) {
    if (isSameOrInside(resourcesPath, outputDir))
        return "The output folder " + outputDir + " is or holds the resources folder " + resourcesPath +
               "; choose an output folder outside it.";
    if (request == nullptr) return std::string();
    for (const std::string& folder : exportFolders(*request)) {
        const std::string rewritten = joinPath(outputDir, folder);
        if (isSameOrInside(intermediateDataPath, rewritten))
            return "The intermediate data folder " + intermediateDataPath + " lies in " + rewritten +
                   ", which the export rewrites; choose another intermediate data folder.";
    }
    return std::string();
}

void emptyOutputFolder(const std::string& outputDir) {
    if (doesDirectoryExist(outputDir))
        removeDirectoryRecursive(outputDir, false);
    else
        createDirectories(outputDir);
}

void prepareOutputFolder(const std::string& outputDir, const std::string& intermediateDataPath,
                         const ExportParameters& request) {
    if (!doesDirectoryExist(outputDir) || !isSameOrInside(intermediateDataPath, outputDir)) {
        emptyOutputFolder(outputDir);
        return;
    }
    LOG(WARNING) << "Output folder holds the intermediate data; it is not emptied.";
    for (const std::string& folder : exportFolders(request)) {
        const std::string path = joinPath(outputDir, folder);
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(path, error)))
            removeDirectoryRecursive(path, true);
        else
            fs::remove(path, error);  // a file or a link in the folder's place
    }
}

}  // namespace velkora
