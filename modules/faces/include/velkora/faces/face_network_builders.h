#pragma once
// Networks in the binary format with the inputs and outputs the face detector and
// the landmark stages read, answering the same whatever they are fed.
// Used by tests and the demo-resource generator, not by the program.

#include <string>
#include <vector>

namespace velkora {

// A detection output row: image id, label, confidence, corners as fractions.
std::vector<float> detectionRow(float confidence, float x1, float y1, float x2, float y2);

// A face detector ("data" -> "detection_out") that reports `rows`.
std::string detectorBytes(const std::vector<std::vector<float>>& rows);

// A landmark stage ("Image", and "HeatMap" for the second) whose output "points" is
// `offsets` (136 values, added to the stage's mean shape).
std::string constantLandmarkStage(const std::vector<float>& offsets, bool second);

}  // namespace velkora
