#pragma once
// Building paths from parts, and vetting names that come from outside before
// they are joined into a path.

#include <ostream>
#include <sstream>
#include <string>

namespace velkora {

// The one separator every built path uses.
constexpr char kPathSeparator = '/';

// Writes the parts with one separator between them; nothing is normalised, so an
// empty part still gets its separator and a part ending in one gets a second.
template <typename Part>
void appendPathParts(std::ostream& out, Part last) {
    out << last;
}

template <typename Part, typename... Rest>
void appendPathParts(std::ostream& out, Part first, Rest... rest) {
    out << first << kPathSeparator;
    appendPathParts(out, rest...);
}

// joinPath("a", "b") == "a/b"; takes C strings and strings.
template <typename Part, typename... Rest>
std::string joinPath(Part first, Rest... rest) {
    static_assert(sizeof...(Rest) > 0, "joinPath needs two or more parts");
    std::ostringstream out;
    appendPathParts(out, first, rest...);
    return out.str();
}

// True only for a relative name whose components (split at "/" and "\\") are all
// non-empty and neither "." nor "..", with no root, no drive and no NUL byte.
// Names read from parameter files or saved data pass this before any joinPath.
bool isSafeRelativeName(const std::string& name);

// The name's non-empty components (split at "/" and "\\") joined with "/": one
// spelling of a logical name whichever separators built it ("a\\b" and "a/b" give "a/b").
std::string slashedName(const std::string& name);

}  // namespace velkora
