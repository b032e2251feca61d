/*
 * Converts a Mesh into a geometry attached to a new scene node. Sizes and indices are checked
 * before anything is created in the scene, then points, normals, UVs and polygons are copied over.
 * The node is returned without being added to the tree, which is left to the caller.
 */
#include <limits>

#include "velkora/core/check.h"
#include "velkora/fbx/fbx_mesh_export.h"

namespace velkora {

fbx::Node* createFbxMeshNode(const Mesh& mesh, const std::string& meshName, const std::string& nodeName,
                             const std::string& uvSetName, bool indexedUvs, fbx::Scene& scene) {
    const std::vector<cv::Point3f>& vertices = mesh.vertices;
    const auto& faces = mesh.faces;
    const auto& uvMapping = mesh.parametrization.uvMapping;
    // Indices are stored as signed 32-bit integers, and the scene writer uses the negative half to
    // mark polygon ends.
    VK_CHECK_LE(vertices.size(), std::size_t(std::numeric_limits<std::int32_t>::max()));
    VK_CHECK(mesh.normals.empty() || mesh.normals.size() == vertices.size())
        << mesh.normals.size() << " normals for " << vertices.size() << " vertices";
    // UVs count only with one list per face; otherwise they are dropped as a whole, without an
    // error.
    const bool withUvs = uvMapping.size() == faces.size();
    std::size_t corners = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        for (std::size_t index : faces[f]) VK_CHECK_LT(index, vertices.size()) << "in face " << f;
        if (withUvs) VK_CHECK_EQ(uvMapping[f].size(), faces[f].size()) << "UV points of face " << f;
        corners += faces[f].size();
    }
    VK_CHECK_LE(corners, std::size_t(std::numeric_limits<std::int32_t>::max()));

    fbx::MeshGeometry* geometry = scene.createMesh(meshName);
    geometry->controlPoints.reserve(vertices.size());
    for (const cv::Point3f& v : vertices) geometry->controlPoints.emplace_back(v.x, v.y, v.z);
    for (const cv::Point3f& n : mesh.normals) geometry->normals.emplace_back(n.x, n.y, n.z);

    if (withUvs) {
        // Tied to the UVs: a mesh without them gets no per-polygon material assignment.
        geometry->hasMaterialElement = true;
        geometry->hasUvs = true;
        geometry->uvSetName = uvSetName;
        geometry->uvs.reserve(corners);
        // The image's v grows downward, the file's upward.
        for (const auto& uvs : uvMapping)
            for (const cv::Point2d& uv : uvs) geometry->uvs.emplace_back(uv.x, 1.0 - uv.y);
        // Each corner has its own UV, so the index simply counts up: two triangles give 0 to 5. It
        // changes how the file refers to the UVs, not which UV a corner gets.
        if (indexedUvs) {
            geometry->uvIndex.resize(corners);
            for (std::size_t i = 0; i < corners; ++i) geometry->uvIndex[i] = std::int32_t(i);
        }
    }
    geometry->polygons.reserve(faces.size());
    for (const auto& face : faces) geometry->polygons.emplace_back(face.begin(), face.end());

    fbx::Node* node = scene.createNode(nodeName);
    node->setMesh(geometry);
    return node;
}

}  // namespace velkora
