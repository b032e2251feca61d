// The face's library assets on the head vertices (the first vertices of the template):
// one blendshape set with three targets and its transfer data, and one shape
// modification.

#include <cstring>

#include <opencv2/core/persistence.hpp>

#include "body_context.h"
#include "face_deformations.h"
#include "resource_bytes.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {

namespace {

namespace names = resource_names::blendshapes;

struct HeadMesh {
    std::vector<cv::Point3f> vertices;
    std::vector<Face> faces;
};

// The faces among the first headVertexCount vertices, as the export cuts the body.
HeadMesh headMesh(const Mannequin& m) {
    HeadMesh h;
    h.vertices.assign(m.vertices.begin(), m.vertices.begin() + long(m.headVertexCount));
    for (const Face& f : m.faces)
        if (f[0] < m.headVertexCount && f[1] < m.headVertexCount && f[2] < m.headVertexCount) h.faces.push_back(f);
    return h;
}

std::vector<cv::Point3f> deformed(const std::vector<cv::Point3f>& vertices, cv::Point3f (*move)(const cv::Point3f&)) {
    std::vector<cv::Point3f> out;
    out.reserve(vertices.size());
    for (const cv::Point3f& v : vertices) out.push_back(move(v));
    return out;
}

// Per face the desired deformation gradient, from the neutral face's edges (solved as
// the transfer solves them) to the target's.
std::string rightSideBytes(const HeadMesh& h, const std::vector<cv::Point3f>& target) {
    const std::int64_t rows = std::int64_t(3 * h.faces.size()), cols = 3;
    std::vector<double> values(size_t(rows * cols));  // column-major
    for (size_t f = 0; f < h.faces.size(); ++f) {
        const Face& face = h.faces[f];
        const cv::Point3f e1 = h.vertices[face[1]] - h.vertices[face[0]], e2 = h.vertices[face[2]] - h.vertices[face[0]];
        const cv::Matx32f E(e1.x, e2.x, e1.y, e2.y, e1.z, e2.z);
        cv::Mat X;
        cv::solve(cv::Mat(E), cv::Mat::eye(3, 3, CV_32F), X, cv::DECOMP_QR);
        const cv::Point3f t1 = target[face[1]] - target[face[0]], t2 = target[face[2]] - target[face[0]];
        const cv::Matx32d T(t1.x, t2.x, t1.y, t2.y, t1.z, t2.z);
        cv::Mat Xd;
        X.convertTo(Xd, CV_64F);
        const cv::Mat G = cv::Mat(T) * Xd;  // 3 x 3
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) values[size_t(j * rows + 3 * f + k)] = G.at<double>(j, k);
    }
    std::string bytes(16 + values.size() * 8, '\0');
    std::memcpy(&bytes[0], &rows, 8);
    std::memcpy(&bytes[8], &cols, 8);
    std::memcpy(&bytes[16], values.data(), values.size() * 8);
    return bytes;
}

// Pins every vertex that no target moves and that lies away from the face.
std::string storageBytes(const HeadMesh& h, const std::vector<std::vector<cv::Point3f>>& targets) {
    std::vector<int> pinned;
    for (size_t v = 0; v < h.vertices.size(); ++v) {
        bool still = h.vertices[v].y < 1.50 || h.vertices[v].z < 0.0f;
        for (const auto& t : targets) still = still && cv::norm(t[v] - h.vertices[v]) < 1e-6;
        if (still) pinned.push_back(int(v));
    }
    VK_CHECK(!pinned.empty());
    cv::Mat faces(int(h.faces.size()), 3, CV_32S);
    for (size_t f = 0; f < h.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) faces.at<int>(int(f), k) = int(h.faces[f][k]);
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    fs << "verticesNum" << int(h.vertices.size());
    fs << "fixedVertexIndices" << pinned;
    fs << "facesIntMat" << faces;
    return fs.releaseAndGetString();
}

}  // namespace

void addBlendshapeSet(ResourceSet& out, const BodyContext& c) {
    const HeadMesh h = headMesh(*c.mannequin);
    const std::string folder = joinPath(names::kFolder, "face_expressions");
    const std::vector<cv::Point3f> jaw = deformed(h.vertices, jawOpen), smile = deformed(h.vertices, mouthSmile),
                                   brow = deformed(h.vertices, browRaise);
    out[joinPath(folder, "vertices.ply")] = plyBytes(h.vertices);
    out[joinPath(folder, names::kList)] = "jawOpen\nmouthSmile\nbrowRaise\n";
    out[joinPath(folder, names::kTransferData)] = storageBytes(h, {jaw, smile, brow});
    // Two targets in the precomputed form, one as a mesh in the template's geometry.
    out[joinPath(folder, names::kFolder, "jawOpen")] = rightSideBytes(h, jaw);
    out[joinPath(folder, names::kFolder, "mouthSmile")] = rightSideBytes(h, smile);
    out[joinPath(folder, names::kFolder, "browRaise.ply")] = plyBytes(brow);
}

void addShapeModification(ResourceSet& out, const BodyContext& c) {
    const HeadMesh h = headMesh(*c.mannequin);
    const std::vector<cv::Point3f> nose = deformed(h.vertices, longNose);
    // Where the modification reshapes the face its vertices are set to it (a negative
    // weight); elsewhere the face keeps its own shape.
    std::vector<float> weights(h.vertices.size(), 1.f);
    for (size_t v = 0; v < h.vertices.size(); ++v)
        if (cv::norm(nose[v] - h.vertices[v]) > 1e-4) weights[v] = -1.f;
    out[joinPath(resource_names::shape_modifications::kFolder, "long_nose", "mesh.ply")] =
        plyBytes(nose, &h.faces, nullptr, &weights);
}

}  // namespace velkora::demo
