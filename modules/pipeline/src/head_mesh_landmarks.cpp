#include "velkora/pipeline/head_mesh_landmarks.h"

#include "velkora/core/pinhole_camera.h"
#include "velkora/core/pose_rt.h"
#include "velkora/morph/mesh_landmarks.h"

namespace velkora {

void placeHeadMeshLandmarks(const Mesh& mesh, FaceDetector& faceDetector, LandmarkDetector& landmarkDetector,
                            std::vector<cv::Point3f>& points) {
    // The head 40 cm in front of a 300 x 400 camera with a 45-degree field of view.
    const PoseRT pose(cv::Mat::zeros(3, 1, CV_64F), (cv::Mat_<double>(3, 1) << 0.0, 0.0, 0.4));
    const cv::Size imageSize(300, 400);
    const double focal = focalFromFov(45.f, imageSize.height);
    const PinholeCamera camera(createCameraMatrix(focal, focal, imageSize.width / 2.0, imageSize.height / 2.0),
                               cv::Mat::zeros(5, 1, CV_64F), PoseRT(), imageSize);
    detectMeshLandmarks(mesh, pose, camera, faceDetector, landmarkDetector, &points, true);
}

}  // namespace velkora
