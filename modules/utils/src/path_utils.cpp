#include "velkora/utils/path_utils.h"

#include <cctype>

#include "velkora/utils/string_utils.h"

namespace velkora {

bool isSafeRelativeName(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    // "C:" would make the name absolute (or drive-relative) on Windows.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = name.find_first_of("/\\", begin);
        const std::string part = name.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // An empty component also catches a leading separator (a root) and a trailing one.
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

std::string slashedName(const std::string& name) {
    std::string slashed;
    for (const std::string& part : split(name, "/\\")) slashed += (slashed.empty() ? "" : "/") + part;
    return slashed;
}

}  // namespace velkora
