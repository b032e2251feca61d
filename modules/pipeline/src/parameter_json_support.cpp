#include "parameter_json_support.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include <glog/logging.h>
#include <json/reader.h>

#include "velkora/core/user_warning.h"

namespace velkora {

bool openParameterFile(const std::string& path, std::ifstream& in) {
    std::error_code ignored;
    // A folder opens as a stream on Linux and only fails to read.
    if (std::filesystem::is_directory(path, ignored)) {
        VK_USER_WARNING() << "Cannot open the file " << path << ": " << std::strerror(EISDIR) << "; the defaults are used";
        return false;
    }
    errno = 0;
    in.open(path, std::ios::binary);
    if (in.is_open()) return true;
    const int error = errno;
    VK_USER_WARNING() << "Cannot open the file " << path << (error ? std::string(": ") + std::strerror(error) : "")
                 << "; the defaults are used";
    return false;
}

namespace {

// "line L, column C: message" of the reader's first error, counted from 1.
std::string firstErrorWhere(const std::string& text, const Json::Reader& reader) {
    const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
    if (errors.empty()) return reader.getFormattedErrorMessages();
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::ptrdiff_t>(errors[0].offset_start, 0)), text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    std::string message = errors[0].message;
    if (!message.empty() && message.back() == '.') message.pop_back();
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

}  // namespace

bool parseJsonText(const std::string& text, bool collectComments, Json::Value& root, std::string& errors) {
    try {
        Json::Reader reader;
        if (reader.parse(text.data(), text.data() + text.size(), root, collectComments)) return true;
        errors = firstErrorWhere(text, reader);
    } catch (const Json::Exception& e) {
        // Nesting deeper than the reader's limit is thrown, not reported.
        errors = e.what();
    }
    return false;
}

bool readParameterJson(std::istream& in, Json::Value& root, const std::string& file) {
    // The reader's stream overload parses a copy that is gone before the error messages
    // are formatted from it; keep the text alive here instead.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string errors;
    if (parseJsonText(text, true, root, errors)) return true;
    VK_USER_WARNING() << "Cannot parse json configuration file " << file << ": " << errors << "; the defaults are used";
    return false;
}

bool readFloatParameter(const Json::Value& value, const std::string& key, float& out) {
    if (!value.isConvertibleTo(Json::realValue)) return false;
    const double d = value.asDouble();
    if (!(std::abs(d) <= FLT_MAX)) {
        VK_USER_WARNING() << "Ignoring \"" << key << "\": " << d << " is beyond the float range";
        return false;
    }
    out = static_cast<float>(d);
    return true;
}

}  // namespace velkora
