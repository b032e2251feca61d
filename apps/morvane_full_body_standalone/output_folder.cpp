/*
 * Decides which folders an export may clear, refuses layouts where that would lose something, and
 * does the clearing. Paths are compared in a resolved, absolute form, one component at a time. The
 * refusal and the clearing derive their folders from the same list of export folders, so a change
 * in what the export writes must reach that list. The layout check has to run before the clearing,
 * because the clearing functions do not look for photos, parameter files or resources.
 */
#include "output_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <glog/logging.h>

#include "velkora/core/user_warning.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

// Keeps the order of first appearance and drops repeats, also against names already in folders, so
// a haircut called "avatar" adds nothing. Names that fail isSafeRelativeName are passed over
// silently, since the results are joined to the output folder and may be removed.
void addSafeNames(const std::vector<std::string>& names, std::vector<std::string>& folders) {
    for (const std::string& name : names)
        if (isSafeRelativeName(name) && std::find(folders.begin(), folders.end(), name) == folders.end())
            folders.push_back(name);
}

// The absolute, folded form of path without a trailing separator; empty when it
// cannot be formed.
fs::path folded(const std::string& path) {
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist yet, so an output folder still
    // to be created can be compared too.
    fs::path p = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) return fs::path();
    p = p.lexically_normal();
    // "/a/b/" normalizes to a path with an empty last component, which would match no component of
    // "/a/b/c". Its parent, "/a/b", is used instead; the root is left as it is.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

}  // namespace

bool isSameOrInside(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    const fs::path p = folded(path);
    const fs::path f = folded(folder);
    if (p.empty() || f.empty()) return false;
    // Whole components are compared, not characters: "/a/out/x" uses up all of "/a/out" and is
    // inside, while "/a/outer" differs at "out" and is not.
    const auto [fEnd, pEnd] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    (void)pEnd;
    return fEnd == f.end();
}

std::vector<std::string> exportFolders(const ExportParameters& request) {
    std::vector<std::string> folders{"avatar"};
    // Embedded assets, and those whose format is not a mesh format, add no folder of their own.
    if (!request.blendshapes.embed && isMeshFormat(request.blendshapes.format))
        addSafeNames(request.blendshapes.list, folders);
    if (!request.haircuts.embed && isMeshFormat(request.haircuts.format)) addSafeNames(request.haircuts.list, folders);
    if (!request.outfits.embed && isMeshFormat(request.outfits.format)) addSafeNames(request.outfits.list, folders);
    return folders;
}

std::vector<std::string> foldersTheExportEmpties(const RunPaths& paths, const ExportParameters& request) {
    // The folder and intermediate data tests mirror those in prepareOutputFolder. If the two drift
    // apart, outputLayoutProblem examines other folders than the ones that are cleared.
    if (!paths.exportOnly || !doesDirectoryExist(paths.outputDir) ||
        !isSameOrInside(paths.intermediateDataPath, paths.outputDir))
        return {paths.outputDir};
    std::vector<std::string> folders;
    for (const std::string& folder : exportFolders(request)) folders.push_back(joinPath(paths.outputDir, folder));
    return folders;
}

// The checks run in order and the first problem found is returned. The resources check stands
// before the return for a null request, so it also holds for a run without an export.
std::string outputLayoutProblem(const RunPaths& paths, const ExportParameters* request) {
    if (request && folded(paths.outputDir) == fs::path("/"))
        return "The export empties the output folder " + paths.outputDir +
               ", which is the root folder; choose an output folder of its own.";
    if (isSameOrInside(paths.resourcesPath, paths.outputDir))
        return "The output folder " + paths.outputDir + " is or holds the resources folder " + paths.resourcesPath +
               "; choose an output folder outside it.";
    if (request == nullptr) return std::string();
    // With output folder "out", intermediate data in "out/avatar/data" is refused, because
    // "out/avatar" is rewritten, while "out/data" passes this check.
    for (const std::string& folder : exportFolders(*request)) {
        const std::string rewritten = joinPath(paths.outputDir, folder);
        if (isSameOrInside(paths.intermediateDataPath, rewritten))
            return "The intermediate data folder " + paths.intermediateDataPath + " lies in " + rewritten +
                   ", which the export rewrites; choose another intermediate data folder.";
    }
    std::error_code error;
    // A current folder that cannot be read, or a HOME that is unset or empty, becomes an empty
    // path below; isSameOrInside is false for those, so the entry drops out of the check.
    const std::string cwd = fs::current_path(error).string();
    const char* home = std::getenv("HOME");
    const std::pair<const char*, std::string> kept[] = {
        {"the photo", paths.photo},
        {"the computation parameters file", paths.computationParamsPath},
        {"the export parameters file", paths.exportParamsPath},
        {"the current folder", error ? std::string() : cwd},
        {"the home folder", home && *home ? std::string(home) : std::string()},
    };
    // When only the export's own folders are cleared, a parameter file directly in the output
    // folder passes, since it lies in none of them.
    for (const std::string& folder : foldersTheExportEmpties(paths, *request)) {
        const std::string named = folder == paths.outputDir ? "the output folder " + folder : folder;
        for (const auto& [what, path] : kept)
            if (isSameOrInside(path, folder))
                return "The export empties " + named + ", which is or holds " + what + " " + path +
                       "; choose an output folder that does not.";
    }
    return std::string();
}

std::string folderWriteProblem(const std::string& folder) {
    std::error_code error;
    // The path is made absolute so that the climb to an existing parent can go up to the root. For
    // "/data/new/out" with only "/data" present, "/data" is the folder tested.
    fs::path existing = fs::absolute(folder, error);
    if (error) return error.message();
    // The nearest level that exists decides: it must be a folder we may add to.
    while (!fs::exists(existing, error) && existing.has_relative_path()) existing = existing.parent_path();
    if (!fs::is_directory(existing, error)) return std::strerror(ENOTDIR);
    // Adding an entry to a folder needs both write and search permission. errno is read at once,
    // before another call can change it.
    if (::access(existing.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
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
    // A missing output folder is created here, so the branch below deals only with an existing
    // one.
    if (!doesDirectoryExist(outputDir) || !isSameOrInside(intermediateDataPath, outputDir)) {
        emptyOutputFolder(outputDir);
        return;
    }
    VK_USER_WARNING() << "Output folder holds the intermediate data; it is not emptied.";
    for (const std::string& folder : exportFolders(request)) {
        const std::string path = joinPath(outputDir, folder);
        std::error_code error;
        // symlink_status looks at the entry itself, so a link to a folder is not taken for a
        // folder: the link is removed and its target stays. A missing entry also goes to
        // fs::remove, which does nothing for it.
        if (fs::is_directory(fs::symlink_status(path, error)))
            removeDirectoryRecursive(path, true);
        else
            fs::remove(path, error);  // a file or a link in the folder's place
    }
}

}  // namespace velkora
