#include "landmark_faces.h"

#include <limits>

#include "velkora/core/check.h"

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

}  // namespace velkora::demo
