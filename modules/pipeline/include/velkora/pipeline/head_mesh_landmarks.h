#pragma once
// The 68 face landmarks of a head mesh, found on its rendering from a fixed camera in
// front of the face.

#include <vector>

#include <opencv2/core.hpp>

#include "velkora/core/mesh.h"
#include "velkora/faces/face_detector.h"
#include "velkora/faces/landmark_detector.h"

namespace velkora {

// points: 68 points on the mesh (NaN where the rendering has no surface).
void placeHeadMeshLandmarks(const Mesh& mesh, FaceDetector& faceDetector, LandmarkDetector& landmarkDetector,
                            std::vector<cv::Point3f>& points);

}  // namespace velkora
