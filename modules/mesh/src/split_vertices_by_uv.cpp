#include <cmath>
#include <numeric>

#include "face_index_check.h"
#include "velkora/mesh/mesh_cleanup.h"

namespace velkora {
namespace {

// Missing (NaN) coordinates equal each other, so a corner always finds the UV it added.
bool sameCoordinate(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Position of uv in a vertex's list of distinct UVs, or the list size.
size_t findUv(const std::vector<cv::Point2d>& list, const cv::Point2d& uv) {
    for (size_t l = 0; l < list.size(); ++l)
        if (sameCoordinate(list[l].x, uv.x) && sameCoordinate(list[l].y, uv.y)) return l;
    return list.size();
}

}  // namespace

void splitVerticesByUv(std::vector<cv::Point3f>& vertices, Faces& faces, const UvMapping& uvMapping,
                       std::vector<std::vector<cv::Point3f>>* verticesArray, std::vector<size_t>* newToInput) {
    VK_CHECK_EQ(faces.size(), uvMapping.size());
    // UV lists come from outside files: a short list would be read past its end.
    for (size_t f = 0; f < faces.size(); ++f) VK_CHECK_EQ(uvMapping[f].size(), faces[f].size()) << "face " << f;
    if (verticesArray)
        for (size_t j = 0; j < verticesArray->size(); ++j) VK_CHECK_EQ((*verticesArray)[j].size(), vertices.size());
    checkFaceIndices(faces, vertices.size());

    const size_t n = vertices.size();
    if (newToInput) {
        newToInput->resize(n);
        std::iota(newToInput->begin(), newToInput->end(), size_t(0));
    }
    std::vector<std::vector<cv::Point2d>> uvs(n);
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t k = 0; k < faces[f].size(); ++k) {
            auto& list = uvs[faces[f][k]];
            if (findUv(list, uvMapping[f][k]) == list.size()) list.push_back(uvMapping[f][k]);
        }

    // copies[c][l - 1] is the vertex that carries the l-th distinct UV of vertex c.
    std::vector<std::vector<size_t>> copies(n);
    for (size_t c = 0; c < n; ++c) {
        for (size_t l = 1; l < uvs[c].size(); ++l) {
            copies[c].push_back(vertices.size());
            vertices.push_back(vertices[c]);
            if (newToInput) newToInput->push_back(c);
            if (verticesArray)
                for (auto& array : *verticesArray) array.push_back(array[c]);
        }
    }
    for (size_t f = 0; f < faces.size(); ++f)
        for (size_t k = 0; k < faces[f].size(); ++k) {
            const size_t v = faces[f][k];
            const size_t l = findUv(uvs[v], uvMapping[f][k]);
            if (l >= 1) faces[f][k] = copies[v][l - 1];
        }
}

}  // namespace velkora
