/*
 * Empties, swaps and filters a mesh. Where they are present, normals run parallel to the vertices
 * and UV lists parallel to the faces, and taking a subset checks both pairings first. It then
 * numbers the kept vertices anew, rewrites the faces through that table and writes the output
 * last.
 */
#include "velkora/core/mesh.h"

#include <limits>
#include <utility>

#include "velkora/core/check.h"
#include "velkora/core/cv_error.h"

namespace velkora {

Mesh::Mesh() : units(UNITS_METERS) {}

void Mesh::clear() {
    vertices.clear();
    normals.clear();
    faces.clear();
    parametrization.clear();
}

void Mesh::swap(Mesh& other) {
    if (&other == this) return;
    vertices.swap(other.vertices);
    normals.swap(other.normals);
    verticesWeights.swap(other.verticesWeights);
    faces.swap(other.faces);
    // The camera's copy operations clone its matrices, whereas the other members exchange their
    // buffers.
    const PinholeCamera camera = parametrization.camera;
    parametrization.camera = other.parametrization.camera;
    other.parametrization.camera = camera;
    cv::swap(parametrization.texture, other.parametrization.texture);
    parametrization.uvMapping.swap(other.parametrization.uvMapping);
    additionalTextures.swap(other.additionalTextures);
    std::swap(units, other.units);
}

void Mesh::getMeshSubset(cv::Mat verticesMask, Mesh& subset) const {
    VK_CV_ASSERT_TEXT(verticesMask.type() == CV_8UC1,
                      "verticesMask.type() == (((0) & ((1 << 3) - 1)) + (((1)-1) << 3))",
                      "velkora::Mesh::getMeshSubset");
    // A shorter mask is accepted: the vertices past its end count as dropped.
    VK_CHECK_LE(verticesMask.total(), vertices.size()) << "mask longer than the vertex list";
    VK_CHECK(normals.empty() || normals.size() == vertices.size()) << "normals do not match the vertices";
    const auto& uvMapping = parametrization.uvMapping;
    VK_CHECK(uvMapping.empty() || uvMapping.size() == faces.size()) << "UV lists do not match the faces";

    // Built aside so that a mesh may be its own subset.
    constexpr size_t none = std::numeric_limits<size_t>::max();
    // Old vertex index to new one, with none for a dropped vertex. Mask 1,0,1,1 gives 0,none,1,2,
    // so face {0,2,3} becomes {0,1,2} and face {0,1,2} is left out.
    std::vector<size_t> map(vertices.size(), none);
    std::vector<cv::Point3f> newVertices, newNormals;
    std::vector<std::vector<size_t>> newFaces;
    std::vector<std::vector<cv::Point2d>> newUv;
    newVertices.reserve(vertices.size());
    newNormals.reserve(normals.size());
    newFaces.reserve(faces.size());
    newUv.reserve(uvMapping.size());

    // The loop reads the mask as one flat array, so rows with gaps between them must be packed
    // first.
    if (!verticesMask.isContinuous()) verticesMask = verticesMask.clone();
    const uchar* mask = verticesMask.ptr<uchar>();
    for (size_t i = 0; i < verticesMask.total(); ++i) {
        if (!mask[i]) continue;
        map[i] = newVertices.size();
        newVertices.push_back(vertices[i]);
        if (!normals.empty()) newNormals.push_back(normals[i]);
    }

    for (size_t f = 0; f < faces.size(); ++f) {
        std::vector<size_t> mapped;
        mapped.reserve(faces[f].size());
        bool kept = true;
        for (size_t index : faces[f]) {
            VK_CHECK_LT(index, vertices.size()) << "face " << f << " refers to a missing vertex";
            mapped.push_back(map[index]);
            // A dropped vertex maps to the largest size_t, which fails this test, so one missing
            // corner removes the whole face.
            kept = kept && map[index] < newVertices.size();
        }
        if (!kept) continue;
        newFaces.push_back(std::move(mapped));
        if (!uvMapping.empty()) newUv.push_back(uvMapping[f]);
    }

    // Held before the clear, which would release the texture when subset is this mesh. The clear
    // also leaves the subset with the default camera.
    const cv::Mat texture = parametrization.texture;
    subset.parametrization.clear();
    subset.vertices = std::move(newVertices);
    subset.normals = std::move(newNormals);
    subset.faces = std::move(newFaces);
    subset.parametrization.uvMapping = std::move(newUv);
    subset.parametrization.texture = texture;
}

}  // namespace velkora
