/*
 * Writes colours and facial landmarks into JSON, turning values that JSON or a colour channel
 * cannot hold into ones they can.
 */
#include "velkora/morph/model_info.h"

#include <cmath>

#include "velkora/core/check.h"

namespace velkora {
namespace {

int channelValue(double v) {
    if (std::isnan(v)) return 0;
    // Clamping comes before the cast, so infinities become 0 or 255 instead of overflowing the
    // int.
    return static_cast<int>(std::min(255.0, std::max(0.0, std::nearbyint(v))));
}

}  // namespace

void colorToJson(Json::Value& target, const cv::Scalar& color) {
    Json::Value value(Json::objectValue);
    // The scalar is in blue, green, red order.
    value["blue"] = channelValue(color[0]);
    value["green"] = channelValue(color[1]);
    value["red"] = channelValue(color[2]);
    target = value;
}

void landmarksToJson(Json::Value& modelInfo, const std::vector<cv::Point3f>& facialLandmarks) {
    VK_CHECK(facialLandmarks.size() == 68);
    Json::Value array(Json::arrayValue);
    for (const cv::Point3f& p : facialLandmarks) {
        const bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        // One bad coordinate turns all three into null, so the flat array keeps 204 entries and
        // landmark i starts at 3 * i.
        for (float c : {p.x, p.y, p.z}) array.append(finite ? Json::Value(static_cast<double>(c)) : Json::Value());
    }
    modelInfo["facial_landmarks_68"] = array;
}

}  // namespace velkora
