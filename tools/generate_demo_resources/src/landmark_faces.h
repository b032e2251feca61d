#pragma once
// Face orders that make a built-in landmark table hold on a generated mesh: each row
// names a face index and barycentric weights, so the face put at that index must carry
// the row's landmark at the weighted point of its corners.

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/io/model_data.h"
#include "velkora/morph/full_body_template.h"

namespace velkora::demo {

struct LandmarkSlot {
    size_t face;                  // index the table names
    std::array<float, 3> weights;  // of the face's corners, in order
    cv::Point3d place;            // where the landmark belongs
};

// Moves to every slot's index the free face whose weighted point (over the three
// rotations of its corners, which keep its orientation) lies nearest the slot's place;
// the remaining faces fill the other indices in their previous order.
void placeLandmarkFaces(const std::vector<cv::Point3f>& vertices, std::vector<Face>& faces,
                        const std::vector<LandmarkSlot>& slots);

// The row that names place on the surface: the face with the point nearest to it and
// that point's barycentric weights, in double precision, rounded to float.
TemplateLandmarkRow landmarkRowAt(const std::vector<cv::Point3f>& vertices, const std::vector<Face>& faces,
                                  const cv::Point3d& place);

}  // namespace velkora::demo
