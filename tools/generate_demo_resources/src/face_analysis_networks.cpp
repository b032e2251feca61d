#include "network_resources.h"
#include "velkora/demo_resources/demo_photo.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/face_network_builders.h"

namespace velkora::demo {

std::string faceDetectorNetwork(const DemoOptions&) {
    // The detection row takes two corners, while the rectangle holds a corner and a size.
    const cv::Rect2f box = demoDetectorBox();
    return detectorBytes({detectionRow(0.99f, box.x, box.y, box.x + box.width, box.y + box.height)});
}

cv::Mat landmarkStageMeanShape(int resolution) { return getCanonicalLandmarks({resolution, resolution}); }

std::string landmarkStage1Network(const DemoOptions&) {
    return centroidLandmarkStage(landmarkStageMeanShape(kLandmarkStage1Resolution), kLandmarkStage1Resolution);
}

std::string landmarkStage2Network(const DemoOptions&) {
    // Two zeros for each of the 68 points.
    return constantLandmarkStage(std::vector<float>(136, 0.f), true);
}

}  // namespace velkora::demo
