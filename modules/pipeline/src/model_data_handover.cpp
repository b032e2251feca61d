/*
 * Turns a mesh into export-ready model data while keeping the per-vertex arrays in step with the
 * vertices. Normals and default links are filled in before vertices are split along UV seams,
 * because the split only reports which old vertex each new one came from, and those indices then
 * stretch the other arrays to match.
 */
#include "velkora/pipeline/model_data_handover.h"

#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"
#include "velkora/core/uv_coordinates.h"
#include "velkora/mesh/mesh_cleanup.h"

namespace velkora {
namespace {

// Coarse enough to group equal points into few cells; the weld itself is exact.
constexpr float kWeldCellSize = 0.01f;

// Entry i of the result is the old entry originalIndices[i], so {a, b} with indices {0, 1, 1}
// becomes {a, b, b}. An empty array means the data is absent and stays empty.
template <typename T>
void reorderPerVertex(std::vector<T>& values, const std::vector<std::size_t>& originalIndices, const char* what) {
    if (values.empty()) return;
    std::vector<T> reordered;
    reordered.reserve(originalIndices.size());
    for (std::size_t old : originalIndices) {
        VK_CHECK_LT(old, values.size()) << what;
        reordered.push_back(values[old]);
    }
    values.swap(reordered);
}

}  // namespace

void moveMeshIntoModelData(ModelData& model, Mesh& mesh) {
    model.vertices.swap(mesh.vertices);
    model.normals.swap(mesh.normals);
    model.faces.swap(mesh.faces);
    model.uvMapping.swap(mesh.parametrization.uvMapping);
    std::swap(model.texture, mesh.parametrization.texture);
    model.additionalTextures.swap(mesh.additionalTextures);
    normalizeUv(model.uvMapping, model.texture);
}

void computeModelNormals(ModelData& model, bool weldSeams) {
    model.normals.clear();
    if (!weldSeams) {
        computeNormals(model.vertices, model.faces, model.normals);
        return;
    }
    // Welding works on copies, so the model keeps its own vertices and faces and only the normals
    // come from the welded mesh.
    std::vector<cv::Point3f> vertices = model.vertices;
    Faces faces = model.faces;
    std::vector<std::size_t> indices;
    mergeDuplicateVertices(vertices, faces, kWeldCellSize, nullptr, &indices);
    std::vector<cv::Point3f> weldedNormals;
    computeNormals(vertices, faces, weldedNormals);
    VK_CHECK_EQ(indices.size(), model.vertices.size());
    model.normals.reserve(indices.size());
    // Vertices welded into one read the same normal, which keeps shading smooth across a seam.
    for (std::size_t welded : indices) model.normals.push_back(weldedNormals[welded]);
}

void prepareModelForExport(ModelData& model, const std::vector<BoneLink>& defaultLinks, bool weldSeams) {
    computeModelNormals(model, weldSeams);
    // Must come before the split: the links are counted by the old vertices and then copied to the
    // new ones.
    if (model.links.empty() && !defaultLinks.empty()) model.links.assign(model.vertices.size(), defaultLinks);
    std::vector<std::size_t> originalIndices;
    splitVerticesByUv(model.vertices, model.faces, model.uvMapping, nullptr, &originalIndices);
    reindexModelByOriginalIndices(model, originalIndices);
}

void reindexModelByOriginalIndices(ModelData& model, const std::vector<std::size_t>& originalIndices) {
    // Called after the split, when the vertices already have their new count and the other arrays
    // still have the old one.
    VK_CHECK_EQ(originalIndices.size(), model.vertices.size());
    reorderPerVertex(model.links, originalIndices, "links");
    reorderPerVertex(model.normals, originalIndices, "normals");
    for (auto& [setName, set] : model.blendshapes)
        for (auto& [targetName, offsets] : set) reorderPerVertex(offsets, originalIndices, targetName.c_str());
}

}  // namespace velkora
