#pragma once
// Shared by the export tests: requests from JSON text, the files an export wrote, and
// the outside judges' views of them.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/pipeline/export_parameters.h"

namespace velkora::testing {

inline ExportParameters requestFrom(const std::string& json) {
    ExportParameters request;
    std::istringstream in(json);
    EXPECT_TRUE(request.parseExportParameters(in)) << json;
    return request;
}

// Every file below folder, as paths relative to it, sorted.
inline std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// What Blender's FBX importer read, one fact a line (see the fbx module's script).
inline std::string blenderImport(const std::string& file) {
    const std::string script = std::string(VELKORA_SOURCE_DIR) + "/modules/fbx/tests/blender_read_scene.py";
    return runCommand("blender -b --factory-startup --python '" + script + "' -- '" + file + "'");
}

inline bool hasLine(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

}  // namespace velkora::testing
