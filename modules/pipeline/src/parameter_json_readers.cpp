/*
 * Converts JSON values into colours, sizes, name lists and weight maps without failing on
 * unsuitable input. A value that cannot be used leaves the caller's output as it was, so defaults
 * set beforehand survive. Lists and maps are added to rather than cleared, and nested objects are
 * flattened by joining the names on the way down into one key.
 */
#include "velkora/pipeline/parameter_json_readers.h"

#include <algorithm>

#include "parameter_json_support.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

void parseColor(const Json::Value& value, cv::Scalar& color) {
    static const char* const kChannels[3] = {"blue", "green", "red"};
    double channels[3] = {0, 0, 0};
    int count = 0;
    bool inRange = true;
    const auto take = [&](const Json::Value& component, int channel) {
        if (!component.isConvertibleTo(Json::realValue)) return;
        ++count;
        // A fourth component has no channel to go to, but it has been counted, so the total of 4
        // makes the colour refused.
        if (channel > 2) return;
        float f = 0.f;
        if (readFloatParameter(component, kChannels[channel], f))
            channels[channel] = f;
        else
            inRange = false;
    };
    if (value.isObject()) {
        for (int c = 0; c < 3; ++c)
            if (value.isMember(kChannels[c])) take(value[kChannels[c]], c);
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) take(value[i], static_cast<int>(std::min(i, 3u)));
    }
    // Colour is written only here, so a missing or out-of-range component never leaves it half
    // changed.
    if (count != 3 || !inRange) return;
    color = cv::Scalar(channels[0], channels[1], channels[2], 0.);
}

void parseTextureSize(const Json::Value& value, cv::Size& size, cv::Size maxSize) {
    if (!value.isObject()) return;
    const auto positive = [&](const char* key, int& out) {
        // A missing key reads as null, which converts to 0 and is refused by the test for a
        // positive value.
        const Json::Value& v = value[key];
        if (!v.isConvertibleTo(Json::intValue) || v.asInt() <= 0) return false;
        out = v.asInt();
        return true;
    };
    int width = 0, height = 0;
    const bool hasWidth = positive("width", width);
    const bool hasHeight = positive("height", height);
    // Each side is capped on its own: 5000 x 100 with a limit of 4096 x 4096 gives 4096 x 100, so
    // proportions may change.
    if (hasWidth && hasHeight) size = cv::Size(std::min(width, maxSize.width), std::min(height, maxSize.height));
}

void parseNameList(const Json::Value& value, std::vector<std::string>& list, const std::string& prefix,
                   const std::string& skipName) {
    if (value.isArray()) {
        for (const Json::Value& entry : value)
            if (entry.isConvertibleTo(Json::stringValue)) list.push_back(joinListKey(prefix, entry.asString()));
    } else if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string name = it.name();
            // The empty name passed down means skipName applies to this level only; the same name
            // deeper is read.
            if (name != skipName) parseNameList(*it, list, joinListKey(prefix, name), "");
        }
    }
}

void parseFloatMap(const Json::Value& value, std::map<std::string, float>& map, const std::string& prefix) {
    // Checked before the conversion, since JsonCpp would turn null into the number 0 and store a
    // weight nobody gave.
    if (value.isNull() || ((value.isArray() || value.isObject()) && value.empty())) return;
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) parseFloatMap(*it, map, joinListKey(prefix, it.name()));
        return;
    }
    float weight = 0.f;
    if (readFloatParameter(value, prefix, weight)) map[prefix] = weight;
}

std::string joinListKey(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : joinPath(prefix, name);
}

}  // namespace velkora
