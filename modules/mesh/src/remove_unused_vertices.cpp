/*
 * Compacts a vertex list to the vertices that faces refer to: one pass marks them, a second copies
 * them in their old order and notes their new indices, and the faces are then rewritten to match.
 */
#include "face_index_check.h"
#include "velkora/mesh/mesh_cleanup.h"

namespace velkora {

void removeUnusedVertices(std::vector<cv::Point3f>& vertices, Faces& faces, std::vector<float>* verticesWeights,
                          std::vector<size_t>* keptIndices) {
    checkFaceIndices(faces, vertices.size());
    if (verticesWeights) VK_CHECK_EQ(verticesWeights->size(), vertices.size());
    std::vector<bool> used(vertices.size(), false);
    for (const auto& face : faces)
        for (size_t index : face) used[index] = true;

    if (keptIndices) keptIndices->clear();
    std::vector<size_t> newIndex(vertices.size());
    std::vector<cv::Point3f> kept;
    kept.reserve(vertices.size());
    std::vector<float> keptWeights;
    if (verticesWeights) keptWeights.reserve(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (!used[i]) continue;
        // With vertices 0 and 2 used out of three, vertex 2 gets index 1.
        newIndex[i] = kept.size();
        kept.push_back(vertices[i]);
        if (verticesWeights) keptWeights.push_back((*verticesWeights)[i]);
        if (keptIndices) keptIndices->push_back(i);
    }
    // Nothing was dropped, so every new index equals the old one; keptIndices is already filled.
    if (kept.size() == vertices.size()) return;

    vertices.swap(kept);
    if (verticesWeights) verticesWeights->swap(keptWeights);
    for (auto& face : faces)
        for (size_t& index : face) index = newIndex[index];
}

}  // namespace velkora
