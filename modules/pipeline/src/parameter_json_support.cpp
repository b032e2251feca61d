#include "parameter_json_support.h"

#include <cfloat>
#include <cmath>

#include <glog/logging.h>
#include <json/reader.h>

namespace velkora {

bool openParameterFile(const std::string& path, std::ifstream& in) {
    in.open(path, std::ios::binary);
    if (in.is_open()) return true;
    LOG(WARNING) << "Cannot open the file " << path;
    return false;
}

bool readParameterJson(std::istream& in, Json::Value& root) {
    Json::Reader reader;
    std::string errors;
    try {
        if (reader.parse(in, root, true)) return true;
        errors = reader.getFormattedErrorMessages();
    } catch (const Json::Exception& e) {
        // Nesting deeper than the reader's limit is thrown, not reported.
        errors = e.what();
    }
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
