/*
 * Finds facial landmarks on a 3D mesh by way of a picture of it. The mesh is rendered with the
 * given camera and pose, a 2D detector runs on the rendering, and the depth under each detected
 * pixel turns it back into a point in mesh coordinates. The points can finally be snapped onto the
 * surface. Landmarks without a usable depth stay in the list as NaN, so positions in the list keep
 * their meaning.
 */
#include "velkora/morph/mesh_landmarks.h"

#include <cmath>
#include <limits>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/mesh/mesh_visibility.h"
#include "velkora/morph/closest_point_finder.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

using namespace morph_internal;

void detectMeshLandmarks(const Mesh& mesh, const PoseRT& pose, const PinholeCamera& camera, FaceDetector& faceDetector,
                         LandmarkDetector& landmarkDetector, std::vector<cv::Point3f>* landmarks, bool snapToMesh) {
    cv::Rect rect;
    cv::Mat depth, rendered;
    computeVisibility(mesh, camera, pose, rect, nullptr, nullptr, &depth, &rendered);
    if (!landmarks) return;

    cv::Rect detectedFace;
    // Without a detected face the largest centred square is used: a 640 by 480 rendering gives
    // side 480 at x = 80, y = 0.
    if (!faceDetector.detectBestFace(rendered, detectedFace, nullptr, FaceDetectorParams())) {
        const int side = std::min(rendered.cols, rendered.rows);
        detectedFace = cv::Rect((rendered.cols - side) / 2, (rendered.rows - side) / 2, side, side);
    }
    VK_CHECK(detectedFace.area() > 0);

    cv::Mat points;
    landmarkDetector.detect(rendered, detectedFace, points, false, true, true, true, nullptr);
    const cv::Mat flat = points.reshape(2, static_cast<int>(points.total()));
    const float nan = std::numeric_limits<float>::quiet_NaN();

    std::vector<cv::Point2f> pixels;
    std::vector<float> z;
    for (int i = 0; i < flat.rows; ++i) {
        const cv::Point2f p = flat.at<cv::Point2f>(i);
        // A missing or far-off landmark is no pixel: rounding it to int would be undefined.
        const bool finite = std::abs(p.x) < 1e9f && std::abs(p.y) < 1e9f;
        // NaN fails both comparisons above, so it also ends up as -1 and counts as outside.
        const int u = finite ? static_cast<int>(std::nearbyint(p.x)) : -1;
        const int v = finite ? static_cast<int>(std::nearbyint(p.y)) : -1;
        const bool inside = u >= 0 && v >= 0 && u < rect.width && v < rect.height;
        z.push_back(inside ? depth.at<float>(v, u) : nan);
        // Ray through the pixel itself, no half-pixel offset.
        pixels.emplace_back(static_cast<float>(u + rect.x), static_cast<float>(v + rect.y));
    }
    std::vector<cv::Point3f> rays;
    camera.reprojectPoints(pixels, rays);
    std::vector<cv::Point3f> cameraPoints(rays.size());
    // A NaN depth makes the whole point NaN.
    for (size_t i = 0; i < rays.size(); ++i) cameraPoints[i] = rays[i] * z[i];
    // The inverse pose leads from camera space back to the mesh's own space, which the snapping
    // below relies on.
    project3dPoints(cameraPoints, pose.inv(), *landmarks);

    if (!snapToMesh || mesh.vertices.empty()) return;
    ClosestPointFinder finder;
    finder.vertices = &mesh.vertices;
    finder.faces = &mesh.faces;
    finder.buildClosestPointFinder();
    for (auto& p : *landmarks) {
        const cv::Point3f c = finder.findClosestPoint(p);
        // A non-finite answer leaves the landmark unchanged.
        if (std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) p = c;
    }
}

}  // namespace velkora
