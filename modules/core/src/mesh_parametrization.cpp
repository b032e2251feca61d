/*
 * Starts and clears to one state: no UV lists, no texture, and a camera with image size -1 x -1.
 */
#include "velkora/core/mesh_parametrization.h"

namespace velkora {

MeshParametrization::MeshParametrization()
    : camera(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(-1, -1)) {}

void MeshParametrization::clear() {
    camera = PinholeCamera(cv::Mat(), cv::Mat(), PoseRT(), cv::Size(-1, -1));
    uvMapping.clear();
    texture = cv::Mat();
}

}  // namespace velkora
