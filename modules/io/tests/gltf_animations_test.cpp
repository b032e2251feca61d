/*
 * Feeds hand-made clips to GltfDocument::addAnimations and inspects the JSON and the raw buffers
 * it leaves. The tests build a small document with documentWithNodes, describe motion per node in
 * an Animation, then check which channels, samplers, accessors and bytes were added. A track
 * belongs to the node with the same index, and its timeframeId picks the list of key times it is
 * sampled on. The second argument of addAnimations decides where the bytes go: false fills
 * animationsBuffer, true appends to binaryBuffer. Clips without motion and clips that are refused
 * must leave no animation data behind.
 */
#include <functional>

#include <gtest/gtest.h>

#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/io/gltf_document.h"

namespace velkora {
namespace {

using testing::checkMessage;

// A document with n nodes, ready for animations.
GltfDocument documentWithNodes(int n) {
    // The triangle puts bytes into binaryBuffer, which lets the tests tell existing geometry from
    // added animation data.
    GltfDocument doc;
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    doc.addMesh(&v, nullptr, nullptr, nullptr, "");
    doc.addSkin(0, std::vector<NodeData>(static_cast<std::size_t>(n)), BonesData());
    return doc;
}

// Rotation vector and translation both lie along x. They are written as doubles, the type
// addAnimations insists on for tvec.
PoseRT pose(double rx, double tx) {
    PoseRT p;
    p.rvec.at<double>(0) = rx;
    p.tvec.at<double>(0) = tx;
    return p;
}

// Keeps the order of the channels, so comparing the result also fixes that rotation comes before
// translation.
std::vector<std::string> channelPaths(const Json::Value& animation) {
    std::vector<std::string> paths;
    for (const Json::Value& c : animation["channels"]) paths.push_back(c["target"]["path"].asString());
    return paths;
}

TEST(GltfAnimations, ChannelsOnlyForPropertiesThatMove) {
    // The poses, scales and quaternions of one node over two keys, at 0 and 1, together with the
    // channels they should produce.
    struct Case {
        const char* name;
        std::vector<PoseRT> poses;
        // A scale of 0.99999994f is about 6e-8 away from 1 and counts as rest, while 1.0000001f is
        // about 1.2e-7 away and counts as motion. The two cases pin the tolerance from both sides.
        std::vector<cv::Point3f> scales;
        // Four floats per key in x, y, z, w order, so {0, 0, 0, 1} is no rotation. Identity
        // quaternions count as absent, which is why they may stand beside rotating poses; the
        // rotation channel then comes from the poses.
        std::vector<float> quaternions;
        // An empty list means that the document gets no "animations" member at all, not an
        // animation without channels.
        std::vector<std::string> paths;
    } cases[] = {
        {"at rest", {pose(0, 0), pose(0, 0)}, {{1, 1, 1}, {1, 1, 1}}, {0, 0, 0, 1, 0, 0, 0, 1}, {}},
        {"translation only", {pose(0, 0), pose(0, 1)}, {}, {}, {"translation"}},
        {"tiny rotation", {pose(1e-6, 0), pose(0, 1)}, {}, {}, {"rotation", "translation"}},
        {"identity quaternions beside rotating poses", {pose(0.5, 0), pose(0, 0)}, {}, {0, 0, 0, 1, 0, 0, 0, 1},
         {"rotation"}},
        {"scale one step below 1 stays", {}, {{0.99999994f, 1, 1}, {1, 1, 1}}, {}, {}},
        {"scale one step above 1 moves", {}, {{1.0000001f, 1, 1}, {1, 1, 1}}, {}, {"scale"}},
        {"quaternions", {}, {}, {0, 0, 0.6f, 0.8f, 0, 0, 0, 1}, {"rotation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfDocument doc = documentWithNodes(1);
        Animation a;
        a.name = "walk";
        a.timeframes = {{0.f, 1.f}};
        a.nodesAnimation.resize(1);
        a.nodesAnimation[0].poses = c.poses;
        a.nodesAnimation[0].scales = c.scales;
        a.nodesAnimation[0].quaternions = c.quaternions;
        doc.addAnimations({a}, false);
        if (c.paths.empty()) {  // nothing moves: no valid animation can be written
            EXPECT_FALSE(doc.json.isMember("animations"));
            continue;
        }
        const Json::Value& out = doc.json["animations"][0];
        EXPECT_EQ(out["name"].asString(), "walk");
        EXPECT_EQ(channelPaths(out), c.paths);
        // Each channel has a sampler of its own.
        EXPECT_EQ(out["samplers"].size(), c.paths.size());
    }
}

TEST(GltfAnimations, TimeBasesWeightsAndBuffers) {
    GltfDocument doc = documentWithNodes(2);
    const std::size_t geometry = doc.binaryBuffer.size();
    Animation a;
    // Two time bases of 3 and 5 keys. Both are written, although only the second one is used by a
    // track with data.
    a.timeframes = {{0.f, 0.5f, 1.f}, {0.f, 1.f, 2.f, 3.f, 4.f}};
    a.nodesAnimation.resize(2);
    a.nodesAnimation[1].timeframeId = 1;
    // One row per key of time base 1 and four coefficients per row, hence 5 * 4 = 20 values.
    a.nodesAnimation[1].blendshapesCoeffs.assign(5, {0.f, 0.25f, 0.5f, 1.f});
    doc.addAnimations({a}, false);
    const Json::Value& acc = doc.json["accessors"];
    // The mesh already owns some accessors, so the new ones are counted from the end: time base 0,
    // time base 1, then the weights.
    const int first = static_cast<int>(acc.size()) - 3;
    EXPECT_EQ(acc[first]["count"].asInt(), 3);
    EXPECT_EQ(acc[first]["max"][0].asDouble(), 1.0);
    EXPECT_EQ(acc[first + 1]["count"].asInt(), 5);
    EXPECT_EQ(acc[first + 1]["min"][0].asDouble(), 0.0);
    EXPECT_EQ(acc[first + 2]["count"].asInt(), 20);
    EXPECT_EQ(acc[first + 2]["type"].asString(), "SCALAR");
    const Json::Value& out = doc.json["animations"][0];
    // The sampler must point at the accessor of time base 1; pointing at first would pair 3 key
    // times with 5 rows.
    EXPECT_EQ(out["samplers"][0]["input"].asInt(), first + 1);
    EXPECT_EQ(out["samplers"][0]["interpolation"].asString(), "LINEAR");
    EXPECT_EQ(out["channels"][0]["target"]["node"].asInt(), 1);
    EXPECT_EQ(out["channels"][0]["target"]["path"].asString(), "weights");
    // .gltf mode: buffer 1, geometry buffer untouched.
    EXPECT_EQ(doc.binaryBuffer.size(), geometry);
    // 28 floats of 4 bytes each make 112 bytes: both time bases and the coefficients.
    EXPECT_EQ(doc.animationsBuffer.size(), (3 + 5 + 20) * 4u);
    const Json::Value& last = doc.json["bufferViews"][doc.json["bufferViews"].size() - 1];
    EXPECT_EQ(last["buffer"].asInt(), 1);
    EXPECT_FALSE(last.isMember("target"));

    GltfDocument glb = documentWithNodes(2);
    glb.addAnimations({a}, true);
    EXPECT_TRUE(glb.animationsBuffer.empty());
    // The second document is built the same way, so geometry is its starting size too, and the 112
    // bytes land behind the mesh in buffer 0.
    EXPECT_EQ(glb.binaryBuffer.size(), geometry + (3 + 5 + 20) * 4u);
    const Json::Value& views = glb.json["bufferViews"];
    EXPECT_EQ(views[views.size() - 1]["buffer"].asInt(), 0);
}

TEST(GltfAnimations, AnimationThatMovesNothingIsLeftOut) {
    // glTF requires one channel at least; the clip beside it is kept.
    GltfDocument doc = documentWithNodes(1);
    Animation idle, walk;
    idle.name = "idle";
    idle.timeframes = {{0.f, 1.f}};
    walk.name = "walk";
    walk.timeframes = {{0.f, 1.f}};
    walk.nodesAnimation.resize(1);
    walk.nodesAnimation[0].poses = {pose(0, 0), pose(0, 1)};
    idle.nodesAnimation.resize(1);
    idle.nodesAnimation[0].poses = {pose(0, 0), pose(0, 0)};  // stands still
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "GLB" : "glTF");
        GltfDocument alone = documentWithNodes(1);
        // Sizes are copied as plain numbers before the call, because the JSON they come from is
        // what the call might change.
        const std::size_t views = alone.json["bufferViews"].size(), accessors = alone.json["accessors"].size();
        const std::size_t bytes = alone.binaryBuffer.size();
        alone.addAnimations({idle}, binary);
        // Nothing of the dropped clip stays behind: no key times, views or bytes.
        EXPECT_FALSE(alone.json.isMember("animations"));
        EXPECT_EQ(alone.json["bufferViews"].size(), views);
        EXPECT_EQ(alone.json["accessors"].size(), accessors);
        EXPECT_EQ(alone.binaryBuffer.size(), bytes);
        EXPECT_TRUE(alone.animationsBuffer.empty());
    }
    doc.addAnimations({idle, walk}, false);
    ASSERT_EQ(doc.json["animations"].size(), 1u);
    EXPECT_EQ(doc.json["animations"][0]["name"].asString(), "walk");
    EXPECT_EQ(doc.json["animations"][0]["samplers"][0]["input"].asInt(),
              static_cast<int>(doc.json["accessors"].size()) - 2);  // walk's own key times, then its translations
}

TEST(GltfAnimations, SizesAreCheckedBeforeAnyBlock) {
    // Every case starts from the same valid clip, with two keys and two poses, and breaks it
    // through edit.
    struct Case {
        const char* name;
        std::function<void(Animation&)> edit;
        // Searched for as a part of the failure text. The long type expression in the last case is
        // an expanded OpenCV macro: (6 & 7) + (0 << 3) = 6, the double type, against 5 for the
        // float matrix.
        const char* message;
    } cases[] = {
        {"empty time base", [](Animation& a) { a.timeframes[0].clear(); }, "time base 0 of walk is empty"},
        {"time base out of range", [](Animation& a) { a.nodesAnimation[0].timeframeId = 3; }, "uses time base 3 of 1"},
        {"poses of another count", [](Animation& a) { a.nodesAnimation[0].poses.pop_back(); },
         "Check failed: animation.nodesAnimation[nodeIndex].poses.size() == "
         "animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size() (1 vs. 2) "},
        {"quaternions and rotating poses",
         [](Animation& a) {
             // Both sources really rotate here, unlike the identity quaternions accepted above, so
             // there is no telling which one should feed the rotation channel.
             a.nodesAnimation[0].poses = {pose(0.5, 0), pose(0, 0)};
             a.nodesAnimation[0].quaternions = {0, 0, 1, 0, 0, 0, 0, 1};
         },
         "Check failed: !(quaternionExists && rotationExists) "},
        {"quaternion count", [](Animation& a) { a.nodesAnimation[0].quaternions = {0, 0, 1, 0}; },
         "Check failed: framesCount * quaternionDim == animation.nodesAnimation[nodeIndex].quaternions.size() "
         "(8 vs. 4) "},
        {"scales of another count", [](Animation& a) { a.nodesAnimation[0].scales = {{2, 2, 2}}; },
         "Check failed: animation.nodesAnimation[nodeIndex].scales.size() == "
         "animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size() (1 vs. 2) "},
        {"coefficient rows", [](Animation& a) { a.nodesAnimation[0].blendshapesCoeffs = {{1.f}}; },
         "Check failed: animation.nodesAnimation[nodeIndex].blendshapesCoeffs.size() == "
         "animation.timeframes[animation.nodesAnimation[nodeIndex].timeframeId].size() (1 vs. 2) "},
        {"ragged coefficients", [](Animation& a) { a.nodesAnimation[0].blendshapesCoeffs = {{1.f, 2.f}, {1.f}}; },
         "differ in length"},
        {"more tracks than nodes", [](Animation& a) { a.nodesAnimation.resize(3); }, "more tracks than nodes"},
        {"translation in single precision",
         [](Animation& a) { a.nodesAnimation[0].poses[1].tvec = cv::Mat(cv::Matx31f(2, 0, 0)); },
         "Check failed: tvec.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3)) (5 vs. 6) "},
    };
    for (const Case& c : cases) {
        GltfDocument doc = documentWithNodes(1);
        Animation a;
        a.name = "walk";
        a.timeframes = {{0.f, 1.f}};
        a.nodesAnimation.resize(1);
        a.nodesAnimation[0].poses = {pose(0, 1), pose(0, 2)};
        c.edit(a);
        EXPECT_NE(checkMessage([&] { doc.addAnimations({a}, false); }).find(c.message), std::string::npos) << c.name;
        // The refusal has to come before the first append; otherwise key times would stay in the
        // buffer with no animation to use them.
        EXPECT_TRUE(doc.animationsBuffer.empty()) << c.name;
        EXPECT_FALSE(doc.json.isMember("animations")) << c.name;
    }
}

}  // namespace
}  // namespace velkora
