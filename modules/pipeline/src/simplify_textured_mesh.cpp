/*
 * Simplifies a textured triangle mesh in place towards a target number of faces and gives the new
 * faces texture coordinates. The distinct coordinates of each old vertex are gathered first; after
 * the simplification newToOld leads each new corner back to them, and the most compact triple is
 * chosen per face. A target of zero, or one not below the present face count, leaves the mesh
 * alone.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "velkora/core/check.h"
#include "velkora/mesh/mesh_simplifier.h"
#include "velkora/pipeline/haircut_worker.h"

namespace velkora {
namespace {

using UvList = std::vector<cv::Point2d>;

float distance(const cv::Point2d& a, const cv::Point2d& b) { return float(std::hypot(a.x - b.x, a.y - b.y)); }

// Of the corner candidates, the first triple whose longest side is shortest, a varying slowest.
UvList shortestTriangle(const UvList& as, const UvList& bs, const UvList& cs) {
    UvList best;
    float bestSide = std::numeric_limits<float>::infinity();
    for (const cv::Point2d& a : as)
        for (const cv::Point2d& b : bs)
            for (const cv::Point2d& c : cs) {
                const float side = std::max({distance(a, b), distance(c, a), distance(b, c)});
                // The empty test takes the first triple even when its side is not finite, so the
                // result is empty only if a candidate list is. The strict comparison keeps the
                // earlier triple on a tie.
                if (best.empty() || side < bestSide) {
                    bestSide = side;
                    best = {a, b, c};
                }
            }
    return best;
}

// Surviving vertices keep their positions, so their per-vertex values stay valid.
template <typename T>
void keepInStep(std::vector<T>& values, const std::vector<size_t>& newToOld, size_t oldCount) {
    // A list without one value per old vertex, such as an empty one, stays as it is.
    if (values.size() != oldCount) return;
    std::vector<T> kept(newToOld.size());
    for (size_t i = 0; i < newToOld.size(); ++i) kept[i] = values[newToOld[i]];
    values.swap(kept);
}

}  // namespace

void simplifyTexturedMesh(Mesh& mesh, std::uint64_t targetFaceCount) {
    if (targetFaceCount == 0 || targetFaceCount >= mesh.faces.size()) return;
    const auto& uvMapping = mesh.parametrization.uvMapping;
    VK_CHECK_EQ(mesh.faces.size(), mesh.parametrization.uvMapping.size());

    std::vector<UvList> vertexUvs(mesh.vertices.size());
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        VK_CHECK_EQ(uvMapping[f].size(), mesh.faces[f].size());
        for (size_t k = 0; k < mesh.faces[f].size(); ++k) {
            UvList& list = vertexUvs.at(mesh.faces[f][k]);
            if (std::find(list.begin(), list.end(), uvMapping[f][k]) == list.end()) list.push_back(uvMapping[f][k]);
        }
    }

    const SimplifierSettings settings(true, 0.f, INT_MAX);
    const std::vector<SimplificationLevel> levels{SimplificationLevel(
        size_t(targetFaceCount), size_t(targetFaceCount), 1e-4f, std::numeric_limits<float>::max())};
    std::vector<std::vector<cv::Point3f>> outVertices;
    std::vector<std::vector<std::vector<size_t>>> outFaces;
    std::vector<std::vector<size_t>> newToOld;
    simplifyMesh(settings, mesh.vertices, std::vector<float>(mesh.vertices.size(), 1.f), mesh.faces, levels,
                 outVertices, outFaces, nullptr, &newToOld, &uvMapping);

    const size_t faceSize = 3;
    std::vector<UvList> newUv(outFaces[0].size());
    for (size_t faceIndex = 0; faceIndex < outFaces[0].size(); ++faceIndex) {
        const auto& face = outFaces[0][faceIndex];
        VK_CHECK_EQ(outFaces[0][faceIndex].size(), faceSize);
        // A vertex on a UV seam offers several candidates. With (10, 50) and (90, 50) for one
        // corner, and (12, 50) and (10, 52) for the others, the longest sides are about 2.8 and
        // 80, so (10, 50) is taken.
        newUv[faceIndex] = shortestTriangle(vertexUvs[newToOld[0][face[0]]], vertexUvs[newToOld[0][face[1]]],
                                            vertexUvs[newToOld[0][face[2]]]);
    }
    // Both calls must come before the vertices are swapped, as they compare with the old vertex
    // count.
    keepInStep(mesh.normals, newToOld[0], mesh.vertices.size());
    keepInStep(mesh.verticesWeights, newToOld[0], mesh.vertices.size());
    mesh.faces.swap(outFaces[0]);
    mesh.vertices.swap(outVertices[0]);
    mesh.parametrization.uvMapping.swap(newUv);
}

}  // namespace velkora
