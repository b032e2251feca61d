/*
 * Builds small two-node scenes in memory, runs addFbxNodeAnimations on them, writes the result as
 * binary FBX and parses it back, so the assertions look at stored records rather than at the scene
 * objects. walk() supplies the time bases and AnimatedScene the nodes. Animations are added in the
 * AnimatedScene constructor, so a refused track fails there, before read() is reached. Tracks pair
 * with nodes by position: the first drives "a", the second "b".
 */
#include "velkora/fbx/fbx_node_animation.h"

#include <gtest/gtest.h>

#include <functional>

#include "fbx_test_reader.h"
#include "fbx_test_utils.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/fbx/fbx_binary_writer.h"

namespace velkora {
namespace {

using namespace fbx::testing;
using velkora::testing::checkMessage;

PoseRT translated(double x, double y, double z) {
    PoseRT p;
    p.tvec = (cv::Mat_<double>(3, 1) << x, y, z);
    return p;
}

PoseRT rotatedZ(double radians) {
    PoseRT p;
    p.setRvec(cv::Mat(cv::Vec3d(0, 0, radians)));
    return p;
}

// Two limb nodes "a" and "b"; animations added, then written and read back.
struct AnimatedScene {
    explicit AnimatedScene(const std::vector<Animation>& animations) : scene("Scene") {
        for (const char* name : {"a", "b"}) {
            fbx::Node* n = scene.createNode(name);
            n->attribute = fbx::NodeAttribute::limbNode;
            scene.rootNode()->addChild(n);
            nodes.push_back(n);
        }
        addFbxNodeAnimations(scene, nodes, animations);
    }
    FbxDocument read() const { return FbxDocument(parseFbx(fbx::writeFbxBinary(scene.writeRecords(true)))); }

    fbx::Scene scene;
    std::vector<fbx::Node*> nodes;
};

// Offers two time bases of three frames each, and a track picks one through timeframeId. A track
// with something to key must match that length: 3 poses, 12 quaternion numbers or 3 scales.
Animation walk(std::vector<NodeAnimation> tracks) {
    Animation a;
    a.name = "Walk";
    a.timeframes = {{0.f, 0.5f, 1.f}, {0.f, 0.04f, 0.08f}};
    a.nodesAnimation = std::move(tracks);
    return a;
}

// Key times are stored as integers, so converting the expected seconds first allows an exact
// comparison.
std::vector<std::int64_t> ticks(std::initializer_list<float> seconds) {
    std::vector<std::int64_t> out;
    for (float s : seconds) out.push_back(fbx::secondsToTicks(s));
    return out;
}

TEST(Fbx_NodeAnimation, writesCurvesPerTrack) {
    NodeAnimation moved;  // time base 1, translation and pose rotation
    moved.timeframeId = 1;
    moved.poses = {translated(0, 0, 0), translated(1, 2, 3), translated(2, 4, 6)};
    moved.poses[2].setRvec(cv::Mat(cv::Vec3d(0, 0, CV_PI / 2)));
    moved.quaternions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};  // identity: pose rotations win
    moved.blendshapesCoeffs = {{0.f}, {1.f}, {0.f}};
    NodeAnimation turned;  // quaternion turn about z, then a scale track
    // The sine and cosine of 45 degrees are both sqrt(0.5). With components in x, y, z, w order,
    // (0, 0, h, h) is therefore a turn of 90 degrees about z.
    const float h = float(std::sqrt(0.5));
    // Default poses satisfy the frame count of three but hold no motion, so this track gets no
    // translation curves.
    turned.poses.resize(3);
    turned.quaternions = {0, 0, 0, 1, 0, 0, h, h, 0, 0, h, h};
    turned.scales = {{1, 1, 1}, {2, 2, 2}, {2, 2, 2}};
    NodeAnimation beyond = moved;  // a track past the nodes is checked but adds nothing

    velkora::testing::LogCapture log;
    const AnimatedScene s({walk({moved, turned, beyond})});
    // One warning comes from moved and one from its copy beyond; turned has no coefficients.
    EXPECT_EQ(log.count(google::GLOG_WARNING, "Exporting blendsahapes animations into FBX isn't implemented yet"), 2);
    const FbxDocument doc = s.read();

    const ParsedObject stack = doc.object("AnimStack", "Walk");
    ASSERT_EQ(doc.childrenOf(stack.id, "AnimLayer").size(), 1u);
    EXPECT_EQ(doc.childrenOf(stack.id, "AnimLayer")[0].name, "Walk");

    auto a = doc.curvesOf(doc.object("Model", "a").id);
    // Three translation and three rotation curves; the track has no scales, so no scaling curves
    // appear.
    EXPECT_EQ(a.size(), 6u);
    EXPECT_EQ(a["Lcl Translation|X"].times, ticks({0.f, 0.04f, 0.08f}));
    EXPECT_EQ(a["Lcl Translation|Z"].values, (std::vector<float>{0, 3, 6}));
    EXPECT_NEAR(a["Lcl Rotation|Z"].values.at(2), 90.f, 1e-4);

    auto b = doc.curvesOf(doc.object("Model", "b").id);
    EXPECT_EQ(b.size(), 6u);
    EXPECT_EQ(b.count("Lcl Translation|X"), 0u);
    // turned leaves timeframeId at its default, which selects the first time base.
    EXPECT_EQ(b["Lcl Rotation|Z"].times, ticks({0.f, 0.5f, 1.f}));
    EXPECT_NEAR(b["Lcl Rotation|Z"].values.at(1), 90.f, 1e-3);
    EXPECT_NEAR(b["Lcl Rotation|X"].values.at(1), 0.f, 1e-3);
    EXPECT_EQ(b["Lcl Scaling|Y"].values, (std::vector<float>{1, 2, 2}));
    // Linear keys with automatic tangents.
    const ParsedObject curve = doc.objects("AnimCurve").at(0);
    EXPECT_EQ(ints(child(*curve.record, "KeyAttrFlags")), (std::vector<std::int32_t>{0x104}));
}

TEST(Fbx_NodeAnimation, restTracksAddNoCurves) {
    NodeAnimation rest;
    rest.poses.resize(3);
    rest.scales.assign(3, {1, 1, 1});
    rest.quaternions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    rest.timeframeId = 7;  // never read: nothing to key
    Animation a = walk({rest, rest});
    // Without a single time base, a lookup could not succeed, so this passes only while rest
    // tracks skip the time base check.
    a.timeframes.clear();
    const FbxDocument doc = AnimatedScene({a}).read();
    EXPECT_EQ(doc.objects("AnimStack").size(), 1u);
    EXPECT_EQ(doc.objects("AnimLayer").size(), 1u);
    EXPECT_TRUE(doc.objects("AnimCurveNode").empty());
    EXPECT_TRUE(doc.objects("AnimCurve").empty());
}

TEST(Fbx_NodeAnimation, refusesInconsistentTracks) {
    struct Case {
        const char* what;
        std::function<void(NodeAnimation&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"rotation in poses and quaternions",
         [](NodeAnimation& t) {
             // Both sources must hold a real rotation to clash: (0, 0, 1, 0) is a half turn about
             // z, whereas the identity quaternions of the first test are accepted beside turned
             // poses.
             t.poses.assign(3, rotatedZ(0.5));
             t.quaternions = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
         },
         "Check failed: !(quaternionExists && rotationExists) "},
        {"two poses for three times",
         [](NodeAnimation& t) { t.poses = {translated(1, 0, 0), translated(2, 0, 0)}; },
         "Check failed: animation.timeframes[nodeAnimation.timeframeId].size() == nodeAnimation.poses.size() "
         "(3 vs. 2) "},
        {"quaternions of two frames",
         [](NodeAnimation& t) { t.quaternions = {0, 0, 1, 0, 0, 0, 1, 0}; },
         "Check failed: animation.timeframes[nodeAnimation.timeframeId].size() * 4 == "
         "nodeAnimation.quaternions.size() (12 vs. 8) "},
        {"scales of one frame",
         [](NodeAnimation& t) { t.scales = {{2, 2, 2}}; },
         "Check failed: animation.timeframes[nodeAnimation.timeframeId].size() == nodeAnimation.scales.size() "
         "(3 vs. 1) "},
        {"time base past the list",
         [](NodeAnimation& t) {
             // With two bases, 2 is the first index out of range. The scale of 2 gives the track
             // something to key; a rest track would never have its index looked at.
             t.timeframeId = 2;
             t.scales = {{2, 2, 2}};
         },
         "Check failed: nodeAnimation.timeframeId >= 0 && std::size_t(nodeAnimation.timeframeId) < "
         "animation.timeframes.size() time base 2 of 2"},
    };
    // Each case changes a fresh default track, and the whole message is compared, including the
    // two sizes.
    for (const Case& c : cases) {
        NodeAnimation track;
        c.change(track);
        EXPECT_EQ(checkMessage([&] { AnimatedScene({walk({track})}); }), c.message) << c.what;
    }
    // Two rest poses for three times need no size check.
    NodeAnimation rest;
    rest.poses.resize(2);
    EXPECT_EQ(checkMessage([&] { AnimatedScene({walk({rest})}); }), "");
}

}  // namespace
}  // namespace velkora
