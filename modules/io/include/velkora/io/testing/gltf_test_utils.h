/*
 * Gives tests two ways to look at a written model: readGlb cuts a binary file into header fields,
 * JSON and payload, and validateGltf runs an outside script and returns its report as JSON. Both
 * pass their text through parseJson, which records a test failure on bad input and lets the caller
 * go on.
 */
#pragma once
// Test support for glTF files: parsing what we wrote and asking the Khronos validator.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>

#include "velkora/io/testing/io_test_utils.h"

namespace velkora::testing {

inline Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

// Copies four bytes in host order, so the value is right on a little-endian machine. The offset is
// not checked here; callers keep offset + 4 within the string.
inline std::uint32_t le32(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

struct GlbParts {
    std::uint32_t magic = 0, version = 0, total = 0, jsonLength = 0, jsonType = 0, binLength = 0, binType = 0;
    std::string jsonText, bin;
    Json::Value json;
};

inline GlbParts readGlb(const std::string& path) {
    const std::string b = readBytes(path);
    GlbParts p;
    // Below 20 bytes the 12-byte header and the 8-byte JSON chunk header are incomplete, so the
    // fields stay zero and the JSON null.
    if (b.size() < 20) return p;
    p.magic = le32(b, 0);
    p.version = le32(b, 4);
    p.total = le32(b, 8);
    p.jsonLength = le32(b, 12);
    p.jsonType = le32(b, 16);
    p.jsonText = b.substr(20, p.jsonLength);
    p.json = parseJson(p.jsonText);
    // With jsonLength 100 the second chunk's length is at 120, its type at 124 and its data at
    // 128. bin takes the rest of the file, so a test can compare its size with binLength.
    if (b.size() >= 28 + p.jsonLength) {
        p.binLength = le32(b, 20 + p.jsonLength);
        p.binType = le32(b, 24 + p.jsonLength);
        p.bin = b.substr(28 + p.jsonLength);
    }
    return p;
}

// The validator's report ({"errors", "warnings", "infos", "messages"}), or null
// when node or the validator package is missing (a failure under CI).
inline Json::Value validateGltf(const std::string& path) {
    const std::string script = std::string(VELKORA_BINARY_DIR) + "/gltf_validate/validate.js";
    const std::string package = std::string(VELKORA_BINARY_DIR) + "/gltf_validate/node_modules/gltf-validator";
    if (!haveCommand("node")) return Json::Value();
    if (!doesDirectoryExist(package)) {
        expectJudgeUnlessLocal("the glTF validator (tools/gltf_validate/install.sh)");
        return Json::Value();
    }
    // Stays -1 when the pipe cannot be opened, so the status check below fails instead of passing
    // by default.
    int status = -1;
    const std::string out = runCommand("node '" + script + "' '" + path + "'", &status);
    EXPECT_EQ(status, 0) << out;
    return parseJson(out);
}

// Validator codes of a severity, for failure messages.
inline std::string validatorMessages(const Json::Value& report) {
    std::string text;
    for (const Json::Value& m : report["messages"])
        text += m["severity"].asString() + " " + m["code"].asString() + " " + m["pointer"].asString() + ": " +
                m["message"].asString() + "\n";
    return text;
}

}  // namespace velkora::testing
