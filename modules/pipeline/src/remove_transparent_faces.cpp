/*
 * Removes the faces of a mesh that show only transparent texture. A face is marked when any texel
 * in the box around its coordinates, which are in pixels, has alpha; small patches of either label
 * then take the other one, and the marked faces are packed to the front together with their
 * coordinates. The texture must be 8-bit with four channels.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/mesh/mesh_cleanup.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/pipeline/haircut_worker.h"

namespace velkora {
namespace {

// Marked faces stay in the mesh, unmarked ones go.
constexpr std::uint8_t kMarked = 255;
constexpr std::uint8_t kUnmarked = 0;

// The integer part, plus one when there is a fraction.
int ceilOfPart(double v) {
    const double whole = std::trunc(v);
    return int(whole) + (v != whole ? 1 : 0);
}

// The texel box of a face's texture coordinates, inside the image.
cv::Rect textureBox(const std::vector<cv::Point2d>& uv, const cv::Size& size) {
    double minU = uv[0].x, maxU = uv[0].x, minV = uv[0].y, maxV = uv[0].y;
    for (const cv::Point2d& p : uv) {
        minU = std::min(minU, p.x);
        maxU = std::max(maxU, p.x);
        minV = std::min(minV, p.y);
        maxV = std::max(maxV, p.y);
    }
    // In a texture 64 wide, u from 10.2 to 12.5 gives x0 = 10 and x1 = 13 + 1 = 14, so columns 10
    // to 13 are searched.
    const int x0 = std::max(int(std::floor(minU)), 0), x1 = std::min(ceilOfPart(maxU) + 1, size.width - 1);
    const int y0 = std::max(int(std::floor(minV)), 0), y1 = std::min(ceilOfPart(maxV) + 1, size.height - 1);
    // For coordinates past the right or lower edge the clamped end lies before the start, so the
    // corners are put in order first.
    const cv::Rect box(std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0));
    // Coordinates off the texture would make the box reach outside it.
    return box & cv::Rect(0, 0, size.width, size.height);
}

bool anyAlpha(const cv::Mat& texture, const cv::Rect& box) {
    for (int y = box.y; y < box.y + box.height; ++y) {
        const cv::Vec4b* row = texture.ptr<cv::Vec4b>(y);
        for (int x = box.x; x < box.x + box.width; ++x)
            if (row[x][3] != 0) return true;
    }
    return false;
}

}  // namespace

void removeTransparentFaces(Mesh& mesh) {
    const cv::Mat& texture = mesh.parametrization.texture;
    auto& uvMapping = mesh.parametrization.uvMapping;
    VK_CHECK_EQ(texture.type(), CV_8UC4);
    VK_CHECK_EQ(mesh.faces.size(), uvMapping.size());
    // One byte per face lets the parallel ranges write their labels without sharing an element.
    std::vector<std::uint8_t> labels(mesh.faces.size(), kUnmarked);
    parallelFor(cv::Range(0, int(mesh.faces.size())), [&](const cv::Range& range) {
        for (int f = range.start; f < range.end; ++f) {
            VK_CHECK(!uvMapping[f].empty()) << "face " << f << " has no texture coordinates";
            if (anyAlpha(texture, textureBox(uvMapping[f], texture.size()))) labels[f] = kMarked;
        }
    });
    // The largest hair region stays; the holes in it are closed unless one is the largest
    // bare region.
    relabelSmallFaceComponents(mesh.faces, labels, kMarked, kUnmarked);
    relabelSmallFaceComponents(mesh.faces, labels, kUnmarked, kMarked);

    size_t kept = 0;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (labels[f] != kMarked) continue;
        // Swapping keeps the order of the faces that stay. With faces 0 and 2 marked out of three,
        // face 2 moves to slot 1 and face 1 lands in the tail that resize cuts off.
        if (kept != f) {
            mesh.faces[kept].swap(mesh.faces[f]);
            uvMapping[kept].swap(uvMapping[f]);
        }
        ++kept;
    }
    mesh.faces.resize(kept);
    uvMapping.resize(kept);
    removeUnusedVertices(mesh.vertices, mesh.faces);
    // removeUnusedVertices is not given the normals, so they would no longer match the vertices.
    mesh.normals.clear();
}

}  // namespace velkora
