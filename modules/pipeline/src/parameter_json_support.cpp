#include "parameter_json_support.h"

#include <cfloat>
#include <cmath>
#include <iterator>

#include <glog/logging.h>
#include <json/reader.h>

namespace velkora {

bool openParameterFile(const std::string& path, std::ifstream& in) {
    in.open(path, std::ios::binary);
    if (in.is_open()) return true;
    LOG(WARNING) << "Cannot open the file " << path;
    return false;
}

bool parseJsonText(const std::string& text, bool collectComments, Json::Value& root, std::string& errors) {
    try {
        Json::Reader reader;
        if (reader.parse(text.data(), text.data() + text.size(), root, collectComments)) return true;
        errors = reader.getFormattedErrorMessages();
    } catch (const Json::Exception& e) {
        // Nesting deeper than the reader's limit is thrown, not reported.
        errors = e.what();
    }
    return false;
}

bool readParameterJson(std::istream& in, Json::Value& root) {
    // The reader's stream overload parses a copy that is gone before the error messages
    // are formatted from it; keep the text alive here instead.
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string errors;
    if (parseJsonText(text, true, root, errors)) return true;
    LOG(ERROR) << "Cannot parse json configuration file.";
    LOG(ERROR) << "error: " << errors;
    return false;
}

bool readFloatParameter(const Json::Value& value, const std::string& key, float& out) {
    if (!value.isConvertibleTo(Json::realValue)) return false;
    const double d = value.asDouble();
    if (!(std::abs(d) <= FLT_MAX)) {
        LOG(WARNING) << "Ignoring \"" << key << "\": " << d << " is beyond the float range";
        return false;
    }
    out = static_cast<float>(d);
    return true;
}

}  // namespace velkora
