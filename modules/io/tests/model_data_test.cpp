/*
 * Pins the default values of the model structs and what copying and moving them does to the data
 * they hold. The defaults matter because -1 marks an unset index and identity poses mean no
 * transform. Copies differ by type: a ModelData copy shares its texture pixels, while nodes and
 * bones copy their matrices in full.
 */
#include "velkora/io/model_data.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

TEST(ModelData, DefaultsOfNodesBonesAndLinks) {
    const NodeData node;
    EXPECT_EQ(node.scale, cv::Point3f(1.f, 1.f, 1.f));
    EXPECT_TRUE(node.pose.isIdentity(1e-12));
    EXPECT_TRUE(node.inverseBindPose.isIdentity(1e-12));
    EXPECT_FALSE(node.isJoint);
    // Index 0 is a valid mesh or skin, so unset has to be -1.
    EXPECT_EQ(node.mesh, -1);
    EXPECT_EQ(node.skin, -1);

    const BonesData bones;
    EXPECT_EQ(bones.root, -1);
    EXPECT_TRUE(bones.nodes.empty() && bones.links.empty() && bones.joints.empty());

    const BoneNode bone;
    // A maximum difference of exactly 0 means that all elements are equal, with no tolerance.
    EXPECT_EQ(cv::norm(bone.inverseBindMatrix, cv::Mat::eye(4, 4, CV_32F), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(bone.translation, cv::NORM_INF), 0.0);
    EXPECT_EQ(bone.rotation.total(), 4u);
    // Four zeros are not a unit quaternion, so a default bone holds no usable rotation until one
    // is set.
    EXPECT_EQ(cv::norm(bone.rotation, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(bone.scale, cv::Mat::ones(3, 1, CV_32F), cv::NORM_INF), 0.0);
    EXPECT_TRUE(bone.transform.empty());
    EXPECT_EQ(bone.parent, -1);

    // The empty braces value-initialise the track, so its number is compared in a defined state.
    const NodeAnimation track{};
    EXPECT_EQ(track.timeframeId, 0);
    EXPECT_TRUE(track.poses.empty() && track.quaternions.empty() && track.blendshapesCoeffs.empty());
}

TEST(ModelData, MoveEmptiesTheSourceAndCopySharesPixels) {
    ModelData source;
    source.vertices = {{1.f, 2.f, 3.f}};
    source.texture = cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(7));
    source.textureName = "t.png";
    source.transparent = true;
    source.blendshapes["set"]["a"] = {{0.f, 0.f, 1.f}};

    ModelData copy = source;
    // Copying a cv::Mat copies its header and not its pixels, so this write shows through the
    // source as well. The vertices below are a std::vector and are independent.
    copy.texture.at<cv::Vec3b>(0, 0) = cv::Vec3b(9, 9, 9);
    EXPECT_EQ(source.texture.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
    copy.vertices[0].x = 5.f;
    EXPECT_EQ(source.vertices[0].x, 1.f);

    ModelData moved = std::move(source);
    EXPECT_TRUE(source.vertices.empty() && source.texture.empty() && source.textureName.empty() &&
                source.blendshapes.empty());
    // A bool has nothing to hand over, so a move leaves it as it was, unlike the containers above.
    EXPECT_TRUE(source.transparent);
    EXPECT_EQ(moved.vertices.size(), 1u);
}

TEST(ModelData, CopiesOfPosesAndBonesAreDeep) {
    NodeData node;
    NodeData nodeCopy = node;
    nodeCopy.pose.tvec.at<double>(0) = 4.0;
    EXPECT_EQ(node.pose.tvec.at<double>(0), 0.0);

    BoneNode bone;
    BoneNode boneCopy;
    // Assignment is tested here and copy construction above for the node. Both need to clone,
    // since a default member-wise copy of a cv::Mat would share the elements.
    boneCopy = bone;
    boneCopy.inverseBindMatrix.at<float>(0, 3) = 2.f;
    boneCopy.translation.at<float>(1) = 3.f;
    EXPECT_EQ(bone.inverseBindMatrix.at<float>(0, 3), 0.f);
    EXPECT_EQ(bone.translation.at<float>(1), 0.f);
}

}  // namespace
}  // namespace velkora
