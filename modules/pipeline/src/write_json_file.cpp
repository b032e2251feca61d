#include "velkora/pipeline/write_json_file.h"

#include <cmath>
#include <fstream>

#include <glog/logging.h>
#include <json/writer.h>

#include "velkora/utils/write_whole_file.h"

namespace velkora {
namespace {

// The writer spells an infinity as the number 1e+9999, which readers take back as one.
Json::Value withFiniteNumbers(const Json::Value& value) {
    if (value.type() == Json::realValue) return std::isfinite(value.asDouble()) ? value : Json::Value();
    if (!value.isArray() && !value.isObject()) return value;
    Json::Value copy = value;
    for (Json::Value& member : copy) member = withFiniteNumbers(member);
    return copy;
}

}  // namespace

bool writeJsonFile(const std::string& path, const Json::Value& value) {
    if (value.isNull() || ((value.isArray() || value.isObject()) && value.empty())) return true;
    const std::string text = Json::StyledWriter().write(withFiniteNumbers(value));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        LOG(ERROR) << "Cannot open the file for writing: " << path;
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A full disk often shows only when the buffer is flushed at close.
    out.close();
    if (out) return true;
    LOG(ERROR) << "Cannot write the file: " << path;
    removeRegularFile(path);
    return false;
}

}  // namespace velkora
