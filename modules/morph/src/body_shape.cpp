/*
 * Reshapes a body mesh from per-gender resources and moves its skeleton to match. Base vertices
 * plus weighted displacement arrays give the new shape V, which is set on y = 0 and can also be
 * fitted together with a template. The nodes are then solved as extra vertices of the old mesh,
 * and their poses are rebuilt from the positions found. mesh.vertices keeps the old shape until
 * the last statement, because the skeleton steps compare old with new.
 */
#include "velkora/morph/body_shape.h"

#include <cmath>
#include <limits>
#include <sstream>

#include <glog/logging.h>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/io/ply_format.h"
#include "velkora/io/text_tables.h"
#include "velkora/morph/regularization.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

using namespace morph_internal;

std::string joinWindowsPath(const char* a, const char* b) {
    std::ostringstream s;
    s << a << "\\" << b;
    return s.str();
}

void buildBodyShape(Mesh& mesh, std::vector<NodeData>& nodes, const BonesData& bonesData,
                    const std::vector<float>& coefficients, BodyGender& gender, float height, bool fitTemplate,
                    float& scale) {
    const size_t N = mesh.vertices.size();
    const auto& links = bonesData.links;
    const auto& joints = bonesData.joints;
    VK_CHECK_EQ(links.size(), N);

    // P holds the node positions that belong to the old mesh.vertices, so it must be read before
    // the poses are rewritten further down.
    const std::vector<PoseRT> global = computeNodesGlobalPoses(nodes);
    std::vector<cv::Point3f> P(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) {
        const cv::Mat& t = global[k].tvec;
        P[k] = cv::Point3f(float(t.at<double>(0)), float(t.at<double>(1)), float(t.at<double>(2)));
    }

    // A gender value other than male selects the female folder.
    const std::string folder = joinWindowsPath("body_shapes", gender == BODY_GENDER_MALE ? "male" : "female");
    ResourceManager& manager = resources();

    std::vector<cv::Point3f> V;
    {
        const std::string name = joinPath(folder, "vertices.ply");
        auto verticesResource = manager.getResource(name);
        VK_CHECK(verticesResource->good()) << name;
        plintor::loadModelFromBinPLY(verticesResource->stream(), &V, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
    }
    const std::vector<cv::Point3f>& vertices = V;
    VK_CHECK_EQ(vertices.size(), mesh.vertices.size());

    // Coefficient i weights file shape_i.bin, and the weighted offsets simply add up: offsets of
    // 0.01 and 0.03 with coefficients 2 and -1 move a vertex by -0.01. An empty list keeps the
    // base shape.
    for (size_t i = 0; i < coefficients.size(); ++i) {
        const std::string name = joinPath(folder, "blendshapes", "shape_" + std::to_string(i) + ".bin");
        auto blendshapeResource = manager.getResource(name);
        VK_CHECK(blendshapeResource->good()) << name;
        std::vector<cv::Point3f> d;
        readVertexArray(blendshapeResource->stream(), N, d);  // a short file fails its check
        const float c = coefficients[i];
        for (size_t v = 0; v < N; ++v) V[v] = d[v] * c + V[v];
    }

    float minY = std::numeric_limits<float>::max(), maxY = std::numeric_limits<float>::lowest();
    for (const auto& p : V) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The scale is only handed to the caller; V is not multiplied by it. A height of 1.8 over a y
    // range of -0.9 to 0.7 gives 1.125, and a height of 0 or less leaves the caller's value as it
    // was.
    if (height > 0) {
        scale = height / (maxY - minY);
        LOG(INFO) << "additional body scale: " << scale;
    }
    for (auto& p : V) p.y -= minY;

    // These poses feed the skinning matrices of the template fit; the re-fit at the end replaces
    // the pose of each node.
    updateSkeletonJoints(mesh.vertices, V, links, joints, nodes);
    setDefaultJointRotations(nodes, gender);

    if (fitTemplate) {
        const std::vector<cv::Mat> matrices = computeSkinningMatrices(nodes);
        std::vector<cv::Matx44f> skinning(matrices.begin(), matrices.end());
        const std::string name = joinPath(folder, "template.ply");
        auto templateResource = manager.getResource(name);
        VK_CHECK(templateResource->good()) << name;
        std::vector<cv::Point3f> templateVertices;
        std::vector<float> W;
        plintor::loadModelFromBinPLY(templateResource->stream(), &templateVertices, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, &W, nullptr, nullptr);
        VK_CHECK_EQ(templateVertices.size(), mesh.vertices.size());
        regularizeVerticesWithLinks(templateVertices, V, W, mesh.faces, skinning, links, joints, 1e-4f, 1e-3f, 1e-4f);
    }

    // Skeleton re-fit: every node becomes a vertex tied to its children and to the body
    // vertices it moves, and follows the smooth affine field that explains the reshaping.
    const size_t M = nodes.size();
    // Node k is appended after the N vertices, so its index here is N + k.
    std::vector<cv::Point3f> initial = mesh.vertices;
    initial.insert(initial.end(), P.begin(), P.end());
    std::vector<cv::Point3f> target = V;
    // Only the appended entries become NaN: a node's new position is what the solve has to find.
    target.resize(N + M, cv::Point3f(NAN, NAN, NAN));
    Faces faces = mesh.faces;
    for (size_t p = 0; p < M; ++p)
        for (std::int32_t c : nodes[p].children) faces.push_back({N + p, N + static_cast<size_t>(c)});
    for (size_t i = 0; i < N; ++i)
        for (const BoneLink& link : links[i]) {
            // A link reaches its node in two steps, link.joint into joints and that entry into
            // nodes, so both indices are checked before use.
            VK_CHECK(link.joint >= 0 && static_cast<size_t>(link.joint) < joints.size()) << "joint index " << link.joint;
            const std::int32_t k = joints[link.joint];
            VK_CHECK(k >= 0 && static_cast<size_t>(k) < M) << "skeleton node " << k;
            if (link.weight > 0 && distance(P[k], mesh.vertices[i]) < 0.1f) faces.push_back({i, N + k});
        }
    cv::Mat transforms;
    computeVertexAffineTransforms(initial, faces, target, transforms, 1e-3f, 1.f, -1);
    // The first node and the nodes that are not joints go to the origin, so a joint directly below
    // one gets its full position as its local offset.
    for (size_t k = 0; k < M; ++k) {
        if (!nodes[k].isJoint || k == 0) {
            P[k] = cv::Point3f(0, 0, 0);
            continue;
        }
        const cv::Point3f& p = P[k];
        const float h[4] = {p.x, p.y, p.z, 1.f};
        cv::Vec3f shift(0, 0, 0);
        // Four consecutive entries belong to each vertex, weighted by x, y, z and 1. The sum is a
        // displacement, not a position: if only the fourth is non-zero, say (0, 0.05, 0), the node
        // moves up by 0.05 wherever it is.
        for (int l = 0; l < 4; ++l) shift += transforms.at<cv::Vec3f>(static_cast<int>(4 * (N + k) + l)) * h[l];
        VK_CHECK(!cvIsNaN(shift[0]) && !cvIsNaN(shift[1]) && !cvIsNaN(shift[2]));
        P[k] += cv::Point3f(shift[0], shift[1], shift[2]);
    }

    const std::vector<int> parent = parentTable(nodes);
    for (size_t k = 0; k < M; ++k) {
        // Plain subtraction is enough because the poses written here carry zero rotation. A parent
        // at (0, 1, 0) and a child at (0, 1.4, 0) give (0, 0.4, 0).
        const cv::Point3f local = parent[k] < 0 ? P[k] : P[k] - P[parent[k]];
        nodes[k].pose = PoseRT(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec3d(local.x, local.y, local.z)));
        if (nodes[k].isJoint)
            nodes[k].inverseBindPose = PoseRT(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec3d(-P[k].x, -P[k].y, -P[k].z)));
    }
    // Needed a second time, since the loop above has just overwritten the poses with zero
    // rotations.
    setDefaultJointRotations(nodes, gender);
    mesh.vertices.swap(V);
}

}  // namespace velkora
