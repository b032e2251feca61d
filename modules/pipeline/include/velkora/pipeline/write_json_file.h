#pragma once
// Writing a JSON value as an indented text file ("model.json", "static_files.json").

#include <string>

#include <json/value.h>

namespace velkora {

// Null, an empty array or an empty object writes nothing (no file) and gives true.
// Otherwise the styled text replaces path's content; false, after an ERROR naming
// the path ("Cannot open the file for writing: " when it does not open), when the
// file could not be written whole, and no cut file is left. A number that is not
// finite is written as null.
bool writeJsonFile(const std::string& path, const Json::Value& value);

}  // namespace velkora
