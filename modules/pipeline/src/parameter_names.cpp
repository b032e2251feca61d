/*
 * Vets names that come from parameters and turns accepted ones into relative paths or map keys;
 * relativePathOfName repeats as a hard check the test that acceptParameterName answers with a
 * warning.
 */
#include "velkora/pipeline/parameter_names.h"

#include <glog/logging.h>

#include "velkora/core/check.h"
#include "velkora/core/user_warning.h"
#include "velkora/utils/filesystem.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/string_utils.h"

namespace velkora {

bool acceptParameterName(const std::string& name, const char* kind) {
    if (isSafeRelativeName(name)) return true;
    VK_USER_WARNING() << "Ignoring unsafe " << kind << " name \"" << name << "\"";
    return false;
}

std::string relativePathOfName(const std::string& name) {
    VK_CHECK(isSafeRelativeName(name)) << "\"" << name << "\"";
    std::string path;
    // The first part starts the path by itself, so joinPath is not called with an empty left side.
    for (const std::string& part : split(name, "/\\")) path = path.empty() ? part : joinPath(path, part);
    return path;
}

std::string keyOfName(const std::string& name) { return slashedName(name); }

}  // namespace velkora
