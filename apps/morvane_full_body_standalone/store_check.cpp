/*
 * Probes the registered resource store by trying to open known files, first to reject a wrong
 * resources folder, then to warn about listed assets that are not there. Each asset becomes a set
 * of candidate paths, and one that opens is enough. The store must be registered before either
 * public function is called, because the probe dereferences the current ResourceManager instance
 * without a test.
 */
#include "store_check.h"

#include <glog/logging.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "velkora/core/resource_names.h"
#include "velkora/core/user_warning.h"
#include "velkora/pipeline/parameter_names.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace names = resource_names;

// Stops at the first resource whose stream is good; an empty list gives false.
bool holdsAny(const std::vector<std::string>& resources) {
    ResourceManager& store = *ResourceManager::getInstance();
    for (const std::string& name : resources)
        if (store.getResource(name)->good()) return true;
    return false;
}

// The files the export reads first for a listed item, under each folder it may be in.
std::vector<std::string> itemFiles(const std::vector<std::string>& folders, const std::vector<const char*>& files,
                                   const std::string& name) {
    // Builds each pairing of folder and file. An outfit has four folders and two mesh files, so
    // eight paths are tried before it counts as not held.
    std::vector<std::string> paths;
    for (const std::string& folder : folders)
        for (const char* file : files) paths.push_back(joinPath(folder, name, file));
    return paths;
}

// key is the JSON name shown to the user and kind the word for the item. Repeated names in list
// are warned about each time.
void warnAbout(const std::vector<std::string>& list, const char* key, const char* kind,
               const std::vector<std::string>& folders, const std::vector<const char*>& files,
               const std::string& exportFile, const std::string& resourcesPath) {
    for (const std::string& name : list) {
        // The generated haircut comes from the photo; unsafe names were refused when read.
        if (name == names::haircuts::kGenerated || !isSafeRelativeName(name)) continue;
        if (holdsAny(itemFiles(folders, files, name))) continue;
        VK_USER_WARNING() << exportFile << ": \"" << key << "\" names the " << kind << " \"" << name
                     << "\", which the resources folder " << resourcesPath << " does not hold; it is left out";
    }
}

}  // namespace

std::string resourcesFolderProblem(const std::string& resourcesPath) {
    std::error_code error;
    const auto status = std::filesystem::status(resourcesPath, error);
    // Existence is tested before the folder kind, since is_directory is false for a missing path
    // too and the message would then be the wrong one.
    if (!std::filesystem::exists(status))
        return "The resources folder " + resourcesPath + " does not exist; give the folder the resources are in.";
    if (!std::filesystem::is_directory(status))
        return "The resources folder " + resourcesPath + " is not a folder: " + std::strerror(ENOTDIR) + ".";
    // Either of these two is enough to pass. The probe tells a wrong folder from a resources
    // folder but does not show that the folder is complete.
    const std::vector<std::string> everyRunReads = {
        joinPath(names::templates::kFolder, "mobile", names::templates::kFullBody),
        joinPath(names::face_analysis::kFolder, names::face_analysis::kFaceDetectorNet),
    };
    if (!holdsAny(everyRunReads))
        return "The resources folder " + resourcesPath +
               " holds none of the program's resources; give the folder the resources are in.";
    return std::string();
}

void warnAboutAssetsNotHeld(const ExportParameters& request, const std::string& exportFile,
                            const std::string& resourcesPath) {
    const std::string haircuts = names::haircuts::kFolder;
    // Outfits are looked for in the haircuts folder as well as under each outfit subtype, so one
    // found in any of these places gives no warning.
    std::vector<std::string> outfitFolders = {haircuts};
    for (const char* subtype : {"mobile", "female", "male"})
        outfitFolders.push_back(joinPath(names::haircuts::kOutfitsFolder, subtype));
    warnAbout(request.haircuts.list, "haircuts.list", "haircut", {haircuts}, {"mesh.ply", "mesh.gltf"}, exportFile,
              resourcesPath);
    warnAbout(request.outfits.list, "outfits.list", "outfit", outfitFolders, {"mesh.ply", "mesh.gltf"}, exportFile,
              resourcesPath);
    // Blendshape sets are recognized by their vertices file, not by a mesh as haircuts and outfits
    // are.
    warnAbout(request.blendshapes.list, "blendshapes.list", "blendshape set", {names::blendshapes::kFolder},
              {"vertices.ply"}, exportFile, resourcesPath);
}

}  // namespace velkora
