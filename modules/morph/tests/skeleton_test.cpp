/*
 * Poses small node trees and checks how global poses, skinning, its inverse and joint updates fit
 * together. Local poses compose from parent to child through the children indices, and the
 * resulting matrices are blended per vertex by the link weights. Those weights are used as given,
 * not normalised, which several expected values depend on. Posing and unposing work in place on
 * the model's vertices, so a test restores them when it needs a fresh start.
 */
#include "velkora/morph/skeleton.h"

#include <gtest/gtest.h>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"

namespace velkora {
namespace {

// cv::Mat copies the elements of a cv::Vec by default, so the matrices do not point into the
// temporaries passed as r and t.
PoseRT pose(const cv::Vec3d& r, const cv::Vec3d& t) { return PoseRT(cv::Mat(r), cv::Mat(t)); }

// A chain root -> 1 -> 2 with turns and offsets; every node a joint bound at rest.
std::vector<NodeData> chain() {
    std::vector<NodeData> nodes(3);
    nodes[0].children = {1};
    nodes[1].children = {2};
    nodes[0].pose = pose({0, 0, 0.3}, {0, 1, 0});
    nodes[1].pose = pose({0.2, 0, 0}, {0, 0.5, 0});
    nodes[2].pose = pose({0, -0.4, 0}, {0.1, 0.5, 0});
    for (auto& n : nodes) n.isJoint = true;
    return nodes;
}

// Walks a by index, so b must hold at least as many points; an empty a gives 0.
float maxDistance(const std::vector<cv::Point3f>& a, const std::vector<cv::Point3f>& b) {
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, static_cast<float>(cv::norm(a[i] - b[i])));
    return d;
}

TEST(Skeleton, GlobalPosesComposeDownTheTree) {
    std::vector<NodeData> nodes = chain();
    nodes.emplace_back();  // an orphan cycle: 3 <-> 4, unreachable from any root
    nodes.emplace_back();
    nodes[3].children = {4};
    nodes[4].children = {3};
    // A local pose other than identity, so the identity expected for g[3] shows that the node was
    // never reached, not that its own pose was returned.
    nodes[3].pose = pose({0, 0, 0}, {5, 5, 5});
    const auto g = computeNodesGlobalPoses(nodes);
    const cv::Mat expect = nodes[0].pose.compose(nodes[1].pose).compose(nodes[2].pose).getProjectiveMatrix();
    EXPECT_LT(cv::norm(g[2].getProjectiveMatrix() - expect, cv::NORM_INF), 1e-12);
    EXPECT_TRUE(g[3].isIdentity(1e-15));
    EXPECT_TRUE(g[4].isIdentity(1e-15));

    // With five nodes the valid child indices are 0 to 4, so 7 must be refused.
    nodes[1].children = {7};
    EXPECT_THROW(computeNodesGlobalPoses(nodes), CheckFailure);
}

TEST(Skeleton, IdentitySkeletonAndPartialWeights) {
    std::vector<NodeData> nodes(2);
    nodes[0].children = {1};
    const std::vector<cv::Point3f> v = {{1, 2, 3}, {-1, 0.5f, 2}, {4, 4, 4}};
    // Vertex 0 fully weighted, vertex 1 half, vertex 2 without links.
    const std::vector<std::vector<BoneLink>> links = {{{0, 0.25f}, {1, 0.75f}}, {{1, 0.5f}}, {}};
    std::vector<cv::Point3f> skinned = v;
    skinVertices(computeSkinningMatrices(nodes), links, {0, 1}, skinned);
    EXPECT_EQ(skinned[0], v[0]);
    // The weights of vertex 1 sum to 0.5 and are not rescaled, so identity matrices shrink it
    // towards the origin: (-1, 0.5, 2) becomes (-0.5, 0.25, 1).
    EXPECT_EQ(skinned[1], v[1] * 0.5f);
    EXPECT_EQ(skinned[2], cv::Point3f(0, 0, 0));

    ModelData model;
    model.vertices = v;
    model.links = links;
    applySkeletonPose(model, nodes, false);
    EXPECT_EQ(model.vertices[0], v[0]);
    EXPECT_EQ(model.vertices[1], v[1] * 0.5f);
    EXPECT_EQ(model.vertices[2], cv::Point3f(0, 0, 0));
    model.vertices = v;
    applySkeletonPose(model, nodes, true);
    // Unposing inverts the blended matrix: half the identity becomes twice the identity.
    EXPECT_EQ(model.vertices[1], v[1] * 2.f);
    EXPECT_EQ(model.vertices[2], cv::Point3f(0, 0, 0));  // singular blend: zero matrix
}

TEST(Skeleton, UnposingUndoesPosing) {
    std::vector<NodeData> nodes = chain();
    nodes[1].inverseBindPose = pose({0, 0.1, 0}, {0, -1, 0});
    const Mesh tube = testing::tubeBody(6, 8, 0.2f, 2.f);
    ModelData model;
    model.vertices = tube.vertices;
    for (const auto& p : model.vertices) {
        // The tube is 2 high, so a runs from 0 at the bottom to 1 at the top. At y = 1 the links
        // weigh 0.5, 0.3 and 0.2; they sum to 1 at every height, which keeps the blend invertible
        // here.
        const float a = std::min(1.f, std::max(0.f, p.y / 2.f));
        model.links.push_back({{0, 1 - a}, {1, a * 0.6f}, {2, a * 0.4f}});
    }
    applySkeletonPose(model, nodes, false);
    // Without a real displacement the round trip below would pass even if neither call did
    // anything.
    EXPECT_GT(maxDistance(model.vertices, tube.vertices), 0.1f);
    applySkeletonPose(model, nodes, true);
    EXPECT_LT(maxDistance(model.vertices, tube.vertices), 1e-4f);

    model.links[0] = {{9, 1.f}};
    EXPECT_THROW(applySkeletonPose(model, nodes, false), CheckFailure);
}

TEST(Skeleton, JointUpdateFollowsItsVertices) {
    // Unrotated chain: zeroing the local rotations keeps every global translation.
    std::vector<NodeData> nodes = chain();
    for (auto& n : nodes) n.pose.rvec.setTo(0);
    const auto before = computeNodesGlobalPoses(nodes);
    const std::vector<cv::Point3f> old = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Vertices 0 and 1 weigh equally on node 1, so shifts of 0.2 and 0 average to 0.1. Vertex 2
    // stays put, which leaves node 0 in place, and node 2 has no links at all.
    const std::vector<std::vector<BoneLink>> links = {{{1, 1.f}}, {{1, 1.f}}, {{0, 2.f}}};
    std::vector<cv::Point3f> moved = old;
    moved[0] += cv::Point3f(0.2f, 0, 0);  // node 1 moves by the mean 0.1
    updateSkeletonJoints(old, moved, links, {0, 1, 2}, nodes);
    const auto after = computeNodesGlobalPoses(nodes);
    for (size_t k = 0; k < nodes.size(); ++k) {
        EXPECT_EQ(cv::countNonZero(nodes[k].pose.rvec), 0) << k;
        // Node 2 keeps its global position although its parent moves, so its local translation has
        // to take up the -0.1.
        const cv::Vec3d shift = k == 1 ? cv::Vec3d(0.1, 0, 0) : cv::Vec3d(0, 0, 0);
        EXPECT_LT(cv::norm(cv::Vec3d(after[k].tvec) - cv::Vec3d(before[k].tvec) - shift), 1e-6) << k;
        // With no rotations the inverse bind pose is just the negated global position: node 1 ends
        // at (0.1, 1.5, 0), so its inverse bind translation is (-0.1, -1.5, 0).
        EXPECT_LT(cv::norm(cv::Vec3d(nodes[k].inverseBindPose.tvec) + cv::Vec3d(after[k].tvec)), 1e-6) << k;
    }
    EXPECT_THROW(updateSkeletonJoints(old, moved, {{{5, 1.f}}, {}, {}}, {0, 1, 2}, nodes), CheckFailure);
}

TEST(Skeleton, RestPoseRotationsByGender) {
    std::vector<NodeData> nodes(19);
    BodyGender male = BODY_GENDER_MALE, female = BODY_GENDER_FEMALE;
    setDefaultJointRotations(nodes, male);
    for (size_t k = 0; k < nodes.size(); ++k) {
        // The angles are 60 degrees in radians about z, with opposite signs on the two nodes.
        const double z = k == 17 ? -1.0471975511965976 : k == 18 ? 1.0471975511965976 : 0.0;
        EXPECT_EQ(nodes[k].pose.rvec.at<double>(2), z) << k;
        EXPECT_EQ(nodes[k].pose.rvec.at<double>(0), 0.0) << k;
    }
    setDefaultJointRotations(nodes, female);
    EXPECT_EQ(nodes[11].pose.rvec.at<double>(0), -0.3490658503988659);
    EXPECT_EQ(nodes[8].pose.rvec.at<double>(0), 0.3490658503988659);
    // Twelve nodes end at index 11, short of nodes 17 and 18, which the male pose rotates.
    std::vector<NodeData> few(12);
    EXPECT_THROW(setDefaultJointRotations(few, male), CheckFailure);
}

}  // namespace
}  // namespace velkora
