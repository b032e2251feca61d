/*
 * Packs detection rows or landmark offsets into the blob names and shapes handed to
 * constantNetBytes, which supplies the returned bytes.
 */
#include "velkora/faces/face_network_builders.h"

#include "velkora/core/check.h"
#include "velkora/dnn/net_builders.h"

namespace velkora {

std::vector<float> detectionRow(float confidence, float x1, float y1, float x2, float y2) {
    // Matches the columns FaceDetector::detect reads: confidence at 2, corners as fractions of the
    // image sides at 3 to 6.
    return {0.0f, 1.0f, confidence, x1, y1, x2, y2};
}

std::string detectorBytes(const std::vector<std::vector<float>>& rows) {
    VK_CHECK(!rows.empty()) << "a detector needs at least one row";
    std::vector<float> values;
    for (const auto& row : rows) {
        VK_CHECK_EQ(row.size(), std::size_t(7)) << "a detection row holds seven values";
        values.insert(values.end(), row.begin(), row.end());
    }
    // Two rows give 14 values in shape 1x1x2x7, the layout detect checks for.
    return constantNetBytes({"data"}, "detection_out", values, {1, 1, static_cast<int>(rows.size()), 7});
}

std::string constantLandmarkStage(const std::vector<float>& offsets, bool second) {
    // Two coordinates for each of 68 points make 136.
    VK_CHECK_EQ(offsets.size(), std::size_t(136)) << "a stage regresses 68 points";
    return second ? constantNetBytes({"Image", "HeatMap"}, "points", offsets, {1, 136})
                  : constantNetBytes({"Image"}, "points", offsets, {1, 136});
}

}  // namespace velkora
