#include "landmark_faces.h"

#include <algorithm>
#include <limits>

#include "velkora/core/check.h"
#include "velkora/morph/closest_point_finder.h"

namespace velkora::demo {

void placeLandmarkFaces(const std::vector<cv::Point3f>& vertices, std::vector<Face>& faces,
                        const std::vector<LandmarkSlot>& slots) {
    std::vector<char> slotTaken(faces.size(), 0), faceUsed(faces.size(), 0);
    std::vector<Face> placed(faces.size());
    for (const LandmarkSlot& slot : slots) {
        VK_CHECK_LT(slot.face, faces.size()) << "the table names a face the mesh does not have";
        VK_CHECK(!slotTaken[slot.face]) << "the table names face " << slot.face << " twice";
        double best = std::numeric_limits<double>::max();
        size_t bestFace = faces.size();
        int bestRotation = 0;
        for (size_t f = 0; f < faces.size(); ++f) {
            if (faceUsed[f]) continue;
            const Face& face = faces[f];
            for (int r = 0; r < 3; ++r) {
                cv::Point3d p(0, 0, 0);
                for (int k = 0; k < 3; ++k) {
                    const cv::Point3f& v = vertices[face[(k + r) % 3]];
                    p += cv::Point3d(v.x, v.y, v.z) * double(slot.weights[k]);
                }
                const cv::Point3d d = p - slot.place;
                const double distance = d.dot(d);
                if (distance < best) {
                    best = distance;
                    bestFace = f;
                    bestRotation = r;
                }
            }
        }
        VK_CHECK_LT(bestFace, faces.size()) << "no face left for a landmark";
        const Face& face = faces[bestFace];
        placed[slot.face] = {face[bestRotation], face[(bestRotation + 1) % 3], face[(bestRotation + 2) % 3]};
        slotTaken[slot.face] = 1;
        faceUsed[bestFace] = 1;
    }
    size_t next = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (faceUsed[f]) continue;
        while (slotTaken[next]) ++next;
        placed[next++] = faces[f];
    }
    faces.swap(placed);
}

TemplateLandmarkRow landmarkRowAt(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces,
                                  const cv::Point3d& place) {
    VK_CHECK(!faces.empty());
    const cv::Point3f p(float(place.x), float(place.y), float(place.z));
    size_t best = 0;
    float bestDistance = std::numeric_limits<float>::max();
    cv::Point3f closest;
    for (size_t f = 0; f < faces.size(); ++f) {
        cv::Point3f q;
        const float d = closestPointOnFace(p, vertices, faces[f], &q);
        if (d < bestDistance) {
            bestDistance = d;
            best = f;
            closest = q;
        }
    }
    // Barycentric weights of the closest point, clamped into the triangle it lies on.
    const auto at = [&](size_t k) {
        const cv::Point3f& v = vertices[faces[best][k]];
        return cv::Point3d(v.x, v.y, v.z);
    };
    const cv::Point3d a = at(0), e0 = at(1) - a, e1 = at(2) - a, d = cv::Point3d(closest.x, closest.y, closest.z) - a;
    const double d00 = e0.dot(e0), d01 = e0.dot(e1), d11 = e1.dot(e1), d20 = d.dot(e0), d21 = d.dot(e1);
    const double det = d00 * d11 - d01 * d01;
    double w1 = det > 0 ? (d11 * d20 - d01 * d21) / det : 0, w2 = det > 0 ? (d00 * d21 - d01 * d20) / det : 0;
    w1 = std::clamp(w1, 0.0, 1.0);
    w2 = std::clamp(w2, 0.0, 1.0 - w1);
    const float f1 = float(w1), f2 = float(w2);
    return {best, std::max(0.f, 1.f - f1 - f2), f1, f2};
}

}  // namespace velkora::demo
