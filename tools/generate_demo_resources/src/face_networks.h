#pragma once
// The demo store's face detector and two landmark stages: template matching on
// templates cut from the demo face, so that boxes and points follow the photo.

#include <string>

#include "velkora/demo_resources/demo_resources.h"

namespace velkora::demo {

// "face_analysis\facenet.bin": input "data" (1 x 3 x 300 x 300, BGR minus the
// detector's means), output "detection_out" (1 x 1 x 1 x 7).
std::string faceDetectorNetwork();

// One landmark stage's three files.
struct LandmarkStageFiles {
    std::string network;    // binary network format
    std::string meanShape;  // 136 numbers
    std::string config;     // {"resolution": n}
};
LandmarkStageFiles landmarkStage1();
LandmarkStageFiles landmarkStage2();

// The detector and both landmark stages under their "face_analysis" names.
void addFaceAnalysisNetworks(ResourceSet& out);

}  // namespace velkora::demo
