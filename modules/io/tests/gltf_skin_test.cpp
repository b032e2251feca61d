/*
 * Builds small glTF documents in memory and checks the JSON tree and binary buffer that come out
 * of them. A mesh is added first, because the skin and material calls that follow refer to it by
 * index 0. The skin cases pass nodes and bones to addSkin, then follow the indices in the JSON
 * from attribute to accessor to buffer view to raw bytes. The material cases check which image,
 * texture and material entries a call appends and which material the primitive ends up with.
 * Refusal cases also check that a failed call left the buffer or the image list as it was.
 */
#include <gtest/gtest.h>

#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/io/gltf_document.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::parseJson;

// The count matters more than the positions: bone links need one row per vertex, so the skin cases
// below supply three rows.
std::vector<cv::Point3f> threeVertices() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}; }

TEST(GltfSkin, NodeTransformsOnlyWhereTheyDifferFromIdentity) {
    std::vector<NodeData> nodes(4);
    nodes[0].children = {1, 2};
    // A rotation of 1e-8 counts as identity and is left out, while the translation of 2e-7 on the
    // next line is large enough to be written. A translation tolerance above 2e-7 would silently
    // drop it.
    nodes[1].pose.rvec.at<double>(0) = 1e-8;
    nodes[1].pose.tvec.at<double>(2) = 2e-7;
    nodes[2].pose.rvec.at<double>(1) = 0.5;
    nodes[2].scale = {1.f, 2.f, 1.f};
    nodes[2].name = "arm";
    // Zero is a real index, unlike the default of -1, so both members have to appear in the JSON
    // of node 3.
    nodes[3].mesh = 0;
    nodes[3].skin = 0;
    GltfDocument doc;
    const auto v = threeVertices();
    doc.addMesh(&v, nullptr, nullptr, nullptr, "a");
    doc.addMesh(&v, nullptr, nullptr, nullptr, "b");
    doc.addSkin(0, nodes, BonesData());
    const Json::Value& out = doc.json["nodes"];
    // Two meshes were added before, yet the list holds exactly the four nodes passed to addSkin.
    // Later checks index into it, hence the ASSERT.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], parseJson("{\"children\": [1, 2]}"));
    EXPECT_TRUE(out[1].isMember("translation") && !out[1].isMember("rotation") && !out[1].isMember("scale"));
    EXPECT_FLOAT_EQ(out[1]["translation"][2].asFloat(), 2e-7f);
    // A rotation vector of 0.5 about y becomes the quaternion (0, sin 0.25, 0, cos 0.25), stored
    // in glTF order with w last, so the sine is element 1 and the cosine element 3.
    EXPECT_NEAR(out[2]["rotation"][1].asDouble(), std::sin(0.25), 1e-7);
    EXPECT_NEAR(out[2]["rotation"][3].asDouble(), std::cos(0.25), 1e-7);
    EXPECT_EQ(out[2]["scale"][1].asDouble(), 2.0);
    EXPECT_EQ(out[2]["scale"].size(), 3u);
    EXPECT_EQ(out[2]["name"].asString(), "arm");
    EXPECT_EQ(out[3], parseJson("{\"mesh\": 0, \"skin\": 0}"));
    // The scene lists roots only: nodes 1 and 2 are children of node 0, which leaves 0 and 3.
    EXPECT_EQ(doc.json["scenes"][0]["nodes"], parseJson("[0, 3]"));
    // Bones without joints produce no skin entry. isMember is used because indexing a mutable
    // Json::Value with a missing key would create that key.
    EXPECT_FALSE(doc.json.isMember("skins"));
}

TEST(GltfSkin, InverseBindMatricesAreColumnMajor) {
    std::vector<NodeData> nodes(6);
    // The joint nodes are deliberately not 0 and 1, so a mix-up between a position in the joint
    // list and a node index would show. The mark is required, as addSkin refuses a joint node
    // without it.
    for (int j : {2, 5}) nodes[j].isJoint = true;
    nodes[2].inverseBindPose.tvec = (cv::Mat_<double>(3, 1) << 1, 2, 3);
    BonesData bones;
    bones.joints = {2, 5};
    GltfDocument doc;
    const auto v = threeVertices();
    doc.addMesh(&v, nullptr, nullptr, nullptr, "");
    // The mesh already occupies the start of the buffer, so this size is the offset at which the
    // matrices begin.
    const std::size_t before = doc.binaryBuffer.size();
    doc.addSkin(0, nodes, bones);
    // Two joints of 16 floats at 4 bytes each make 128 bytes. The reads through the cast pointer
    // below depend on them being there.
    ASSERT_EQ(doc.binaryBuffer.size() - before, 128u);
    const float* m = reinterpret_cast<const float*>(doc.binaryBuffer.data() + before);
    // Stored column by column, the translation (1, 2, 3) lands in elements 12 to 14. Row order
    // would put it in elements 3, 7 and 11.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], expected[i]) << i;
    const Json::Value& skin = doc.json["skins"][0];
    EXPECT_EQ(skin["joints"], parseJson("[2, 5]"));
    const Json::Value& accessor = doc.json["accessors"][skin["inverseBindMatrices"].asInt()];
    EXPECT_EQ(accessor["type"].asString(), "MAT4");
    EXPECT_EQ(accessor["count"].asInt(), 2);
    // The root of these bones was left at its default of -1, so no skeleton node is named.
    EXPECT_FALSE(skin.isMember("skeleton"));
}

TEST(GltfSkin, JointsAndWeightsAttributes) {
    std::vector<NodeData> nodes(3);
    for (NodeData& n : nodes) n.isJoint = true;
    nodes[0].children = {1, 2};
    BonesData bones;
    bones.joints = {0, 1, 2};
    // One row per vertex with exactly four links each. Unused slots are filled with weight 0 and
    // must still name a joint that exists in the skin.
    bones.links = {{{0, 1.f}, {1, 0.f}, {2, 0.f}, {0, 0.f}},
                   {{1, 0.5f}, {2, 0.5f}, {0, 0.f}, {0, 0.f}},
                   {{2, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}}};
    GltfDocument doc;
    const auto v = threeVertices();
    doc.addMesh(&v, nullptr, nullptr, nullptr, "");
    doc.addSkin(0, nodes, bones);
    const Json::Value& attributes = doc.json["meshes"][0]["primitives"][0]["attributes"];
    const Json::Value& joints = doc.json["accessors"][attributes["JOINTS_0"].asInt()];
    const Json::Value& weights = doc.json["accessors"][attributes["WEIGHTS_0"].asInt()];
    EXPECT_EQ(joints["componentType"].asInt(), 5123);
    EXPECT_EQ(joints["count"].asInt(), 3);
    EXPECT_EQ(weights["componentType"].asInt(), 5126);
    EXPECT_EQ(weights["type"].asString(), "VEC4");
    const Json::Value& view = doc.json["bufferViews"][joints["bufferView"].asInt()];
    // The joint numbers are read as unsigned 16-bit values, starting at the byte offset of their
    // own view because other data shares the buffer.
    const auto* packed = reinterpret_cast<const std::uint16_t*>(doc.binaryBuffer.data() + view["byteOffset"].asInt());
    // Four numbers per vertex put the second vertex at elements 4 to 7, and its first two links
    // name joints 1 and 2.
    EXPECT_EQ(packed[4], 1);
    EXPECT_EQ(packed[5], 2);
    // 3 vertices with 4 joint numbers of 2 bytes each.
    EXPECT_EQ(view["byteLength"].asInt(), 24);
}

TEST(GltfSkin, RefusesLinksAndIndicesItCannotWrite) {
    const auto v = threeVertices();
    std::vector<NodeData> nodes(2);
    // Node 1 stays unmarked, so the first case can name it as a joint and fail, while node 0
    // serves as a valid joint for the others.
    nodes[0].isJoint = true;
    // Three equal rows match the three vertices, so the row count passes and only the first joint
    // number can be at fault.
    auto links = [](std::int32_t joint) {
        return std::vector<std::vector<BoneLink>>(3, std::vector<BoneLink>{{joint, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}});
    };
    // Each case breaks one rule near its limit: 65536 is the first number too large for 16 bits,
    // child 2 is the first one past two nodes, and joint 1 is the first one past a skin with a
    // single joint. The message fragment proves that the intended check fired and not some other
    // one.
    struct Case {
        const char* name;
        std::vector<std::int32_t> joints;
        std::vector<std::vector<BoneLink>> links;
        std::vector<std::int32_t> children;
        const char* message;
    } cases[] = {
        {"joint node not marked", {1}, {}, {}, "Check failed: nodes[nodeIndex].isJoint "},
        {"joint outside the nodes", {4}, {}, {}, "joint 4 outside the 2 nodes"},
        {"child outside the nodes", {}, {}, {2}, "has child 2 outside the 2 nodes"},
        {"joint of 65536", {}, links(65536), {}, "does not fit 16 bits"},
        {"negative joint", {}, links(-1), {}, "does not fit 16 bits"},
        {"joint beyond the skin", {0}, links(1), {}, "links joint 1 of 1"},
        {"three links", {}, {3, std::vector<BoneLink>(3)}, {}, "bonesData.links[i].size() == 4"},
        {"links of another count", {}, {2, std::vector<BoneLink>(4)}, {}, "(2 vs. 3)"},
    };
    for (const Case& c : cases) {
        GltfDocument doc;
        doc.addMesh(&v, nullptr, nullptr, nullptr, "");
        const std::size_t size = doc.binaryBuffer.size();
        std::vector<NodeData> n = nodes;
        n[0].children = c.children;
        BonesData bones;
        bones.joints = c.joints;
        bones.links = c.links;
        EXPECT_NE(checkMessage([&] { doc.addSkin(0, n, bones); }).find(c.message), std::string::npos) << c.name;
        // The checks have to run before any bytes are appended, or a refused skin would leave
        // stray data behind in the document.
        EXPECT_EQ(doc.binaryBuffer.size(), size) << c.name;
    }
}

TEST(GltfMaterials, EmbeddedImagesChooseTheirCodecAndBlending) {
    const auto v = threeVertices();
    const cv::Mat rgba(4, 4, CV_8UC4, cv::Scalar(1, 2, 3, 128)), rgb(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    // A lower-case .jpg or .png extension decides the codec. Otherwise the channel count does:
    // four channels give PNG and three give JPEG, and "skin.PNG" falls in this group because the
    // match is case-sensitive. Blending follows the fourth channel alone, even when the codec is
    // JPEG.
    struct Case {
        std::string name;
        const cv::Mat* image;
        const char* mime;
        bool blend;
    } cases[] = {{"skin.jpg", &rgba, "image/jpeg", true}, {"", &rgb, "image/jpeg", false},
                 {"", &rgba, "image/png", true},          {"skin.PNG", &rgb, "image/jpeg", false},
                 {"skin.png", &rgb, "image/png", false}};
    for (const Case& c : cases) {
        for (bool binary : {false, true}) {
            SCOPED_TRACE(c.name + (binary ? " binary" : " uri"));
            GltfDocument doc;
            doc.addMesh(&v, nullptr, nullptr, nullptr, "");
            const std::size_t before = doc.binaryBuffer.size();
            doc.embedTexture(0, c.name, *c.image, binary);
            const Json::Value& image = doc.json["images"][0];
            if (binary) {
                EXPECT_EQ(image["mimeType"].asString(), c.mime);
                const Json::Value& view = doc.json["bufferViews"][image["bufferView"].asInt()];
                EXPECT_EQ(view["byteOffset"].asUInt(), before);
                EXPECT_EQ(doc.binaryBuffer.size() % 4, 0u);
                // The view keeps the true image length while the buffer grows by that length
                // rounded up to 4. An image of 70 bytes would add 72.
                EXPECT_EQ((view["byteLength"].asUInt() + 3) / 4 * 4, doc.binaryBuffer.size() - before);
                // A target describes vertex or index data, so a view holding an image carries
                // none.
                EXPECT_FALSE(view.isMember("target"));
            } else {
                // rfind with start position 0 can match at the very beginning only, which makes
                // this a prefix test.
                EXPECT_EQ(image["uri"].asString().rfind(std::string("data:") + c.mime + ";base64,", 0), 0u);
                EXPECT_EQ(doc.binaryBuffer.size(), before);
            }
            const Json::Value& material = doc.json["materials"][0];
            EXPECT_EQ(material.isMember("alphaMode"), c.blend);
            EXPECT_EQ(material["pbrMetallicRoughness"]["metallicFactor"].asDouble(), 0.0);
            EXPECT_EQ(doc.json["meshes"][0]["primitives"][0]["material"].asInt(), 0);
        }
    }
    GltfDocument doc;
    doc.addMesh(&v, nullptr, nullptr, nullptr, "");
    EXPECT_NE(checkMessage([&] { doc.embedTexture(0, "x.png", cv::Mat(), false); }).find("8-bit image"),
              std::string::npos);
    EXPECT_NE(checkMessage([&] { doc.embedTexture(0, "x.png", cv::Mat(2, 2, CV_32FC3), false); }).find("8-bit"),
              std::string::npos);
    // Both refusals above share this document, and neither may leave an image entry behind.
    EXPECT_FALSE(doc.json.isMember("images"));
}

TEST(GltfMaterials, ReferencedTexturesAndPbrMaps) {
    const auto v = threeVertices();
    GltfDocument doc;
    doc.addMesh(&v, nullptr, nullptr, nullptr, "");
    doc.embedTexture(0, "a.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(0)), false);
    doc.addTextureUri(0, "");
    EXPECT_EQ(doc.json["images"][1], parseJson("{\"uri\": \"\"}"));
    EXPECT_EQ(doc.json["materials"].size(), 2u);
    // Each texture call appends a material of its own and points the primitive at it, so the
    // latest call wins and the earlier material stays in the list.
    EXPECT_EQ(doc.json["meshes"][0]["primitives"][0]["material"].asInt(), 1);

    GltfDocument two;
    two.addMesh(&v, nullptr, nullptr, nullptr, "");
    two.addPbrMaterial(0, "base.png", "normal.png", "", false);
    // The whole object is compared, so an unexpected extra key fails too. Without a
    // metallic-roughness map the metallic factor is written as 0.
    EXPECT_EQ(two.json["materials"][0], parseJson(R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 0},
        "metallicFactor": 0.0}, "normalTexture": {"index": 1}})"));
    two.addPbrMaterial(0, "base.png", "normal.png", "mr.png", true);
    // The second call reuses nothing from the first, even for equal names: its textures take
    // indices 2, 3 and 4 in the order base, normal, metallic-roughness. With that map present, no
    // metallic factor is written.
    EXPECT_EQ(two.json["materials"][1], parseJson(R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 2},
        "metallicRoughnessTexture": {"index": 4}}, "normalTexture": {"index": 3}, "alphaMode": "BLEND"})"));
    EXPECT_EQ(two.json["images"][4]["uri"].asString(), "mr.png");
    EXPECT_EQ(two.json["textures"][4]["source"].asInt(), 4);
}

}  // namespace
}  // namespace velkora
