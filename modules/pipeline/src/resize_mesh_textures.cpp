/*
 * Resizes all textures of a mesh and scales its pixel coordinates to match: x = 100 in a texture
 * 512 wide becomes 200 at 1024.
 */
#include <opencv2/imgproc.hpp>

#include "velkora/core/check.h"
#include "velkora/pipeline/haircut_worker.h"

namespace velkora {

void resizeMeshTextures(Mesh& mesh, const cv::Size& size) {
    cv::Mat& texture = mesh.parametrization.texture;
    VK_CHECK(size.width > 0 && size.height > 0) << "texture size " << size;
    VK_CHECK(!texture.empty()) << "the mesh has no texture to resize";
    // Taken first, because the resize below replaces the texture and with it the old size.
    const double sx = double(size.width) / texture.cols, sy = double(size.height) / texture.rows;
    for (auto& face : mesh.parametrization.uvMapping)
        for (cv::Point2d& p : face) {
            p.x *= sx;
            p.y *= sy;
        }
    cv::resize(texture, texture, size, 0, 0, cv::INTER_CUBIC);
    for (auto& entry : mesh.additionalTextures)
        if (!entry.second.empty()) cv::resize(entry.second, entry.second, size, 0, 0, cv::INTER_CUBIC);
}

}  // namespace velkora
