/*
 * Poses a skeleton of nodes and carries mesh vertices along with it. Global poses are built from
 * the roots downwards, and composing them with the inverse bind poses gives the matrices that move
 * vertices by weighted blending. The same blend can be inverted to take a posed mesh back, and
 * joints can be shifted to follow a mesh that has changed. Link indices are read in two ways:
 * skinVertices and updateSkeletonJoints go through the joints table, while applySkeletonPose takes
 * them as node indices.
 */
#include "velkora/morph/skeleton.h"

#include <deque>

#include "morph_internal.h"
#include "velkora/core/check.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

using namespace morph_internal;

namespace {

cv::Matx44f toMatx(const cv::Mat& m) { return cv::Matx44f(m); }

// Checked matrix of one link: joint index -> node -> matrix.
const cv::Mat& linkMatrix(const std::vector<cv::Mat>& matrices, const std::vector<std::int32_t>& joints,
                          const BoneLink& link) {
    VK_CHECK(link.joint >= 0 && static_cast<size_t>(link.joint) < joints.size()) << "joint index " << link.joint;
    const std::int32_t node = joints[link.joint];
    VK_CHECK(node >= 0 && static_cast<size_t>(node) < matrices.size()) << "skeleton node " << node;
    return matrices[node];
}

// Applies the upper three rows without dividing by the fourth coordinate, so blended weights that
// do not sum to 1 scale the result.
cv::Point3f applyRows(const cv::Matx44f& M, const cv::Point3f& v) {
    return {M(0, 0) * v.x + M(0, 1) * v.y + M(0, 2) * v.z + M(0, 3),
            M(1, 0) * v.x + M(1, 1) * v.y + M(1, 2) * v.z + M(1, 3),
            M(2, 0) * v.x + M(2, 1) * v.y + M(2, 2) * v.z + M(2, 3)};
}

}  // namespace

// Walks each tree breadth first from its root, so a parent's global pose is ready before its
// children need it. A node that no root reaches keeps a default pose.
std::vector<PoseRT> computeNodesGlobalPoses(const std::vector<NodeData>& nodes) {
    const std::vector<int> parent = parentTable(nodes);
    std::vector<PoseRT> global(nodes.size());
    std::vector<char> visited(nodes.size(), 0);
    for (size_t j = 0; j < nodes.size(); ++j) {
        if (visited[j] || parent[j] >= 0) continue;
        std::deque<std::pair<size_t, PoseRT>> queue;
        queue.emplace_back(j, PoseRT());
        while (!queue.empty()) {
            // This is a copy, not a reference, because the front element is destroyed on the next
            // line.
            const auto [i, P] = queue.front();
            queue.pop_front();
            if (visited[i]) continue;  // a node listed twice is posed once
            global[i] = P.compose(nodes[i].pose);
            visited[i] = 1;
            for (std::int32_t c : nodes[i].children) queue.emplace_back(static_cast<size_t>(c), global[i]);
        }
    }
    return global;
}

std::vector<cv::Mat> computeSkinningMatrices(const std::vector<NodeData>& nodes) {
    const std::vector<PoseRT> global = computeNodesGlobalPoses(nodes);
    std::vector<cv::Mat> matrices(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k)
        matrices[k] = global[k].compose(nodes[k].inverseBindPose).getProjectiveMatrix(CV_32F);
    return matrices;
}

// Moves each vertex in place by the weighted sum of its links' matrices. A vertex without links
// meets a zero matrix and ends at the origin.
void skinVertices(const std::vector<cv::Mat>& skinningMatrices, const std::vector<std::vector<BoneLink>>& links,
                  const std::vector<std::int32_t>& joints, std::vector<cv::Point3f>& vertices) {
    VK_CHECK_EQ(vertices.size(), links.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
        cv::Matx44f M = cv::Matx44f::zeros();
        for (const BoneLink& link : links[v]) M += toMatx(linkMatrix(skinningMatrices, joints, link)) * link.weight;
        vertices[v] = applyRows(M, vertices[v]);
    }
}

void applySkeletonPose(ModelData& model, const std::vector<NodeData>& nodes, bool inverse) {
    const std::vector<PoseRT> global = computeNodesGlobalPoses(nodes);
    std::vector<PoseRT> T(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) T[k] = global[k].compose(nodes[k].inverseBindPose);
    auto& vertices = model.vertices;
    const auto& links = model.links;
    VK_CHECK_EQ(vertices.size(), links.size());
    auto checkedNode = [&](const BoneLink& link) {
        VK_CHECK(link.joint >= 0 && static_cast<size_t>(link.joint) < nodes.size()) << "joint index " << link.joint;
        return static_cast<size_t>(link.joint);
    };

    if (!inverse) {
        // All moved copies are made before the first vertex is overwritten. An empty copy marks a
        // node whose transform is the identity, so the vertex itself is used; the others take
        // memory for the whole mesh per node.
        std::vector<std::vector<cv::Point3f>> copies(nodes.size());
        for (size_t k = 0; k < nodes.size(); ++k)
            if (!T[k].isIdentity(1e-15)) project3dPoints(vertices, T[k], copies[k]);
        for (size_t i = 0; i < vertices.size(); ++i) {
            cv::Point3f sum(0, 0, 0);
            for (const BoneLink& link : links[i]) {
                const size_t k = checkedNode(link);
                sum += (copies[k].empty() ? vertices[i] : copies[k][i]) * link.weight;
            }
            vertices[i] = sum;
        }
        return;
    }
    std::vector<cv::Matx44f> M(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) M[k] = toMatx(T[k].getProjectiveMatrix(CV_32F));
    for (size_t i = 0; i < vertices.size(); ++i) {
        // Inverts the blended matrix instead of blending inverse matrices, since only that undoes
        // the forward branch, where each vertex also sees one weighted sum of transforms.
        cv::Matx44f blend = cv::Matx44f::zeros();
        for (const BoneLink& link : links[i]) blend += M[checkedNode(link)] * link.weight;
        cv::Matx44f inv;
        // A blend that cannot be inverted, such as the zero matrix of a vertex without links,
        // sends the vertex to the origin.
        if (cv::solve(blend, cv::Matx44f::eye(), inv, cv::DECOMP_LU) == false) inv = cv::Matx44f::zeros();
        vertices[i] = applyRows(inv, vertices[i]);
    }
}

void updateSkeletonJoints(const std::vector<cv::Point3f>& oldVertices, const std::vector<cv::Point3f>& newVertices,
                          const std::vector<std::vector<BoneLink>>& links, const std::vector<std::int32_t>& joints,
                          std::vector<NodeData>& nodes) {
    VK_CHECK_EQ(oldVertices.size(), newVertices.size());
    VK_CHECK_EQ(oldVertices.size(), links.size());
    std::vector<cv::Point3f> S(nodes.size(), cv::Point3f(0, 0, 0));
    std::vector<float> W(nodes.size(), 0.f);
    for (size_t i = 0; i < oldVertices.size(); ++i)
        for (const BoneLink& link : links[i]) {
            VK_CHECK(link.joint >= 0 && static_cast<size_t>(link.joint) < joints.size()) << "joint index " << link.joint;
            const std::int32_t k = joints[link.joint];
            VK_CHECK(k >= 0 && static_cast<size_t>(k) < nodes.size()) << "skeleton node " << k;
            S[k] += (newVertices[i] - oldVertices[i]) * link.weight;
            W[k] += link.weight;
        }
    std::vector<PoseRT> global = computeNodesGlobalPoses(nodes);
    for (size_t k = 0; k < nodes.size(); ++k) {
        // Without linked weight there is no mean to take, so the node keeps its global position
        // even if its parent moves.
        if (!(W[k] > 0)) continue;
        const float inv = 1.f / W[k];
        global[k].tvec.at<double>(0) += S[k].x * inv;
        global[k].tvec.at<double>(1) += S[k].y * inv;
        global[k].tvec.at<double>(2) += S[k].z * inv;
    }
    const std::vector<int> parent = parentTable(nodes);
    // Runs only after all global poses have been shifted, because a local pose depends on the
    // parent's new position as well as the node's own.
    for (size_t k = 0; k < nodes.size(); ++k) {
        nodes[k].pose = parent[k] < 0 ? global[k] : global[parent[k]].inv().compose(global[k]);
        nodes[k].pose.rvec.setTo(0);
        // Binding to the shifted pose makes the changed mesh the new rest shape for this joint.
        if (nodes[k].isJoint) nodes[k].inverseBindPose = global[k].inv();
    }
}

// Overwrites the rotations of fixed node indices and leaves their translations alone. The highest
// index is 18, hence the check for 19 nodes.
void setDefaultJointRotations(std::vector<NodeData>& nodes, const BodyGender& gender) {
    const bool female = gender == BODY_GENDER_FEMALE;
    VK_CHECK_GE(nodes.size(), 19u) << "the full-body skeleton has at least 19 nodes";
    auto set = [&](size_t k, double x, double y, double z) {
        cv::Mat& r = nodes[k].pose.rvec;
        r.at<double>(0) = x;
        r.at<double>(1) = y;
        r.at<double>(2) = z;
    };
    // Angles in radians, 60 and 20 degrees.
    const double third = 1.0471975511965976, ninth = 0.3490658503988659;
    set(17, 0, 0, -third);
    set(18, 0, 0, third);
    // For other genders nodes 8, 9, 11 and 12 keep the rotation they came with; it is not reset to
    // zero.
    if (female) {
        set(11, -ninth, 0, 0);
        set(12, -ninth, 0, 0);
        set(8, ninth, 0, 0);
        set(9, ninth, 0, 0);
    }
}

}  // namespace velkora
