#include "velkora/morph/body_shape.h"

#include <gtest/gtest.h>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"
#include "velkora/io/ply_format.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

// A thin tube body standing on y = 0.5 with a 19-node chain up its axis; every vertex is bound to
// the joint nearest in height.
struct Body {
    Mesh mesh;
    std::vector<NodeData> nodes;
    BonesData bones;
};

Body makeBody() {
    Body b;
    b.mesh = testing::tubeBody(18, 8, 0.05f, 1.8f);  // thin: each ring lies within 0.1 of its joint
    for (auto& p : b.mesh.vertices) p.y += 0.5f;
    b.nodes.resize(19);
    for (size_t k = 0; k < 19; ++k) {
        b.nodes[k].isJoint = true;
        if (k + 1 < 19) b.nodes[k].children = {static_cast<std::int32_t>(k + 1)};
        b.nodes[k].pose = PoseRT(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec3d(0, k == 0 ? 0.5 : 0.1, 0)));
        b.bones.joints.push_back(static_cast<std::int32_t>(k));
    }
    for (const auto& p : b.mesh.vertices) {
        const int k = std::min(18, std::max(0, static_cast<int>(std::lround((p.y - 0.5f) / 0.1f))));
        b.bones.links.push_back({{k, 1.f}});
    }
    return b;
}

// Mean shape: the body widened by 10 %; blendshape 0 moves every vertex by +x 0.01,
// blendshape 1 stretches y by 1 % of the height above the floor.
void writeModel(testing::FixtureStore& store, const std::string& gender, const Body& body) {
    const std::string folder = "body_shapes/" + gender;
    std::vector<cv::Point3f> mean = body.mesh.vertices;
    for (auto& p : mean) p = {p.x * 1.1f, p.y, p.z * 1.1f};
    ASSERT_TRUE(plintor::saveModelToBinPLY(store.sourcePath(folder + "/vertices.ply"), &mean, nullptr, nullptr,
                                           nullptr, "", nullptr, nullptr, nullptr, 0, false));
    std::vector<cv::Point3f> d0(mean.size(), cv::Point3f(0.01f, 0, 0)), d1;
    for (const auto& p : mean) d1.emplace_back(0.f, 0.01f * (p.y - 0.5f), 0.f);
    store.writeBytes(folder + "/blendshapes/shape_0.bin", d0.data(), d0.size() * 12);
    store.writeBytes(folder + "/blendshapes/shape_1.bin", d1.data(), d1.size() * 12);
    store.writeBytes(folder + "/blendshapes/shape_2.bin", d1.data(), d1.size() * 12 - 12);  // one vertex short
    const std::vector<float> w(mean.size(), 1.f);
    ASSERT_TRUE(plintor::saveModelToBinPLY(store.sourcePath(folder + "/template.ply"), &mean, nullptr, nullptr,
                                           nullptr, "", nullptr, nullptr, nullptr, 0, false, nullptr, &w));
}

TEST(BodyShape, JoinWindowsPath) { EXPECT_EQ(joinWindowsPath("body_shapes", "male"), "body_shapes\\male"); }

TEST(BodyShape, CoefficientsReshapeTheBodyAndItsSkeleton) {
    testing::FixtureStore store;
    Body body = makeBody();
    writeModel(store, "female", body);
    store.pack();

    BodyGender gender = BODY_GENDER_FEMALE;
    float scale = 1.f;
    const std::vector<cv::Point3f> before = body.mesh.vertices;
    buildBodyShape(body.mesh, body.nodes, body.bones, {2.f, 1.f}, gender, 1.9f, true, scale);

    // V = mean + 2 d0 + d1, feet to the floor.
    float minY = 1e9f, maxY = -1e9f;
    for (const auto& p : body.mesh.vertices) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    EXPECT_NEAR(minY, 0.f, 1e-3);  // the template fit moves the floor slightly
    EXPECT_NEAR(maxY, 1.8f * 1.01f, 5e-3);
    EXPECT_NEAR(scale, 1.9f / (1.8f * 1.01f), 1e-4);
    EXPECT_NEAR(body.mesh.vertices[3].x, before[3].x * 1.1f + 0.02f, 1e-3);

    // Joints moved down with the body; rotations are the rest pose only; bind poses are -P.
    const auto global = computeNodesGlobalPoses(body.nodes);
    EXPECT_NEAR(global[5].tvec.at<double>(1), 5 * 0.1 * 1.01, 0.02);
    for (size_t k = 0; k < body.nodes.size(); ++k) {
        if (k == 17 || k == 18 || k == 8 || k == 9 || k == 11 || k == 12) continue;
        EXPECT_EQ(cv::countNonZero(body.nodes[k].pose.rvec), 0) << k;
    }
    EXPECT_EQ(cv::norm(global[0].tvec), 0.0);  // node 0 ends at the origin
    const cv::Vec3d bind(body.nodes[7].inverseBindPose.tvec);
    EXPECT_NEAR(bind[1], -global[7].tvec.at<double>(1), 0.05);  // global includes rest rotations above
}

TEST(BodyShape, GenderChoosesTheModelFolderAndNoHeightKeepsTheScale) {
    testing::FixtureStore store;
    Body body = makeBody();
    writeModel(store, "female", body);
    store.pack();
    float scale = 1.f;
    for (BodyGender g : {BODY_GENDER_AUTO, BODY_GENDER_NON_BINARY}) {
        Body b = makeBody();
        buildBodyShape(b.mesh, b.nodes, b.bones, {}, g, 0.f, false, scale);
        EXPECT_EQ(scale, 1.f);
    }
    // No coefficients: the mean shape standing on y = 0.
    {
        Body b = makeBody();
        BodyGender g = BODY_GENDER_FEMALE;
        buildBodyShape(b.mesh, b.nodes, b.bones, {}, g, 0.f, false, scale);
        const Body fresh = makeBody();
        for (size_t i = 0; i < b.mesh.vertices.size(); ++i) {
            const cv::Point3f& p = fresh.mesh.vertices[i];
            EXPECT_LT(cv::norm(b.mesh.vertices[i] - cv::Point3f(p.x * 1.1f, p.y - 0.5f, p.z * 1.1f)), 1e-5) << i;
        }
    }
    BodyGender male = BODY_GENDER_MALE;
    EXPECT_THROW(buildBodyShape(body.mesh, body.nodes, body.bones, {}, male, 0.f, false, scale), CheckFailure);
    // A coefficient without its blendshape file.
    BodyGender female = BODY_GENDER_FEMALE;
    EXPECT_THROW(buildBodyShape(body.mesh, body.nodes, body.bones, {1, 1, 1}, female, 0.f, false, scale), CheckFailure);
    EXPECT_THROW(buildBodyShape(body.mesh, body.nodes, body.bones, {1, 1, 1, 1}, female, 0.f, false, scale),
                 CheckFailure);  // shape_2 is one vertex short
}

}  // namespace
}  // namespace velkora
