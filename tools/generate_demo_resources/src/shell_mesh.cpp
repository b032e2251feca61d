/*
 * Copies a region of a body mesh as a separate mesh and pushes it outwards. Vertices are accepted
 * first, then faces, then the largest connected piece is renumbered, with index lists kept so that
 * callers can fetch UVs and skin links from the body.
 */
#include "shell_mesh.h"

#include "largest_component.h"
#include "velkora/core/check.h"
#include "velkora/core/mesh_normals.h"

namespace velkora::demo {

ShellMesh liftShell(const std::vector<cv::Point3f>& restVertices, const std::vector<cv::Point3f>& vertices,
                    const std::vector<Face>& faces, const std::function<bool(size_t)>& inside,
                    const std::function<double(size_t)>& offset) {
    VK_CHECK_EQ(restVertices.size(), vertices.size());
    std::vector<char> accepted(vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) accepted[v] = inside(v);
    std::vector<Face> chosen;
    std::vector<size_t> chosenIndex;
    for (size_t f = 0; f < faces.size(); ++f)
        if (accepted[faces[f][0]] && accepted[faces[f][1]] && accepted[faces[f][2]]) {
            chosen.push_back(faces[f]);
            chosenIndex.push_back(f);
        }
    VK_CHECK(!chosen.empty()) << "the shell's region holds no face";

    std::vector<cv::Point3f> normals;
    // Normals come from the whole body, so the shell's rim is lifted like its middle.
    computeNormals(vertices, faces, normals);
    ShellMesh shell;
    // SIZE_MAX marks a vertex not copied yet; faces that share a corner then share one shell
    // vertex.
    std::vector<size_t> shellIndex(vertices.size(), SIZE_MAX);
    for (size_t f : largestComponent(chosen)) {
        Face face;
        for (size_t v : chosen[f]) {
            if (shellIndex[v] == SIZE_MAX) {
                shellIndex[v] = shell.vertices.size();
                shell.vertices.push_back(vertices[v] + normals[v] * float(offset(v)));
                shell.bodyVertex.push_back(v);
            }
            face.push_back(shellIndex[v]);
        }
        shell.faces.push_back(face);
        // The piece indexes `chosen`, not the body: if body faces 4, 7 and 9 were chosen, position
        // 2 is stored as 9.
        shell.bodyFace.push_back(chosenIndex[f]);
    }
    return shell;
}

}  // namespace velkora::demo
