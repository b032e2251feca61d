#pragma once
// The 68 face landmarks placed on a 3-D mesh: render it through a pinhole camera, find the
// face and its landmarks on the rendering, lift each landmark by the rendered depth.

#include <vector>

#include "velkora/core/mesh.h"
#include "velkora/core/pinhole_camera.h"
#include "velkora/core/pose_rt.h"
#include "velkora/faces/face_detector.h"
#include "velkora/faces/landmark_detector.h"

namespace velkora {

// pose: mesh -> camera coordinates; camera without extrinsics or distortion. landmarks
// (nullable: only the rendering is made) receives mesh coordinates, NaN where no depth.
void detectMeshLandmarks(const Mesh& mesh, const PoseRT& pose, const PinholeCamera& camera, FaceDetector& faceDetector,
                         LandmarkDetector& landmarkDetector, std::vector<cv::Point3f>* landmarks, bool snapToMesh);

}  // namespace velkora
