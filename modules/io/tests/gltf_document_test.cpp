/*
 * Builds documents in memory with GltfDocument and checks the JSON, the binary buffer and the
 * files written from them. addMesh appends blocks to binaryBuffer and describes them through
 * buffer views and accessors, addBlendshapes adds morph targets to a mesh that is already there,
 * and saveGltf or writeGlb then puts the result on disk. Many expectations are byte offsets, so
 * they depend on the order in which blocks are appended: indices, positions, normals, UVs. Bad
 * input must be refused before the buffer grows.
 */
#include "velkora/io/gltf_document.h"

#include <gtest/gtest.h>

#include "velkora/io/testing/gltf_test_utils.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::parseJson;
using testing::readBytes;

class GltfDocumentTest : public testing::ScratchDir {};

TEST_F(GltfDocumentTest, EmptyDocumentHasAnInlineEmptyBuffer) {
    GltfDocument doc;
    doc.saveGltf(path("e.gltf"), "", "");
    const Json::Value j = parseJson(readBytes(path("e.gltf")));
    EXPECT_EQ(j["asset"]["version"].asString(), "2.0");
    // A missing member would also read as 0 through asInt, so the type is checked as well.
    EXPECT_TRUE(j["scene"].isInt());
    EXPECT_EQ(j["scene"].asInt(), 0);
    ASSERT_EQ(j["buffers"].size(), 1u);
    EXPECT_EQ(j["buffers"][0]["byteLength"].asInt(), 0);
    EXPECT_EQ(j["buffers"][0]["uri"].asString(), "data:application/octet-stream;base64,");
}

TEST_F(GltfDocumentTest, TriangleBlocksViewsAndAccessors) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 2, -1}};
    const std::vector<cv::Point3f> n = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const std::vector<Face> f = {{0, 1, 2}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}};
    GltfDocument doc;
    EXPECT_EQ(doc.addMesh(&v, &n, &f, &uv, "tri"), 0);
    // Three 4-byte indices, three positions and three normals of 12 bytes each, and three UV pairs
    // of 8 bytes: 108 bytes.
    EXPECT_EQ(doc.binaryBuffer.size(), 12u + 36 + 36 + 24);
    const Json::Value& views = doc.json["bufferViews"];
    ASSERT_EQ(views.size(), 4u);
    // Each offset is the sum of the blocks before it: 12, then 12 + 36 = 48, then 48 + 36 = 84.
    // Only the index view carries a different target.
    const int offsets[] = {0, 12, 48, 84}, targets[] = {34963, 34962, 34962, 34962};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(views[i]["byteOffset"].asInt(), offsets[i]);
        EXPECT_EQ(views[i]["target"].asInt(), targets[i]);
        EXPECT_FALSE(views[i].isMember("byteStride"));
    }
    const Json::Value& acc = doc.json["accessors"];
    ASSERT_EQ(acc.size(), 4u);
    const int types[] = {5125, 5126, 5126, 5126};
    const char* kinds[] = {"SCALAR", "VEC3", "VEC3", "VEC2"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(acc[i]["count"].asInt(), 3);
        EXPECT_EQ(acc[i]["componentType"].asInt(), types[i]);
        EXPECT_EQ(acc[i]["type"].asString(), kinds[i]);
        // Of these four accessors only the positions, at index 1, carry bounds.
        EXPECT_EQ(acc[i].isMember("min"), i == 1);
    }
    // The bounds are taken per component: the lowest z is -1 and the highest y is 2, both from the
    // third vertex.
    EXPECT_EQ(acc[1]["min"][2].asDouble(), -1.0);
    EXPECT_EQ(acc[1]["max"][1].asDouble(), 2.0);
    const Json::Value& attributes = doc.json["meshes"][0]["primitives"][0]["attributes"];
    EXPECT_EQ(attributes["POSITION"].asInt(), 1);
    EXPECT_EQ(attributes["NORMAL"].asInt(), 2);
    EXPECT_EQ(attributes["TEXCOORD_0"].asInt(), 3);
    EXPECT_EQ(doc.json["meshes"][0]["primitives"][0]["indices"].asInt(), 0);
    EXPECT_EQ(doc.json["nodes"][0]["name"].asString(), "tri");
    EXPECT_EQ(doc.json["scenes"][0]["nodes"][0].asInt(), 0);
}

TEST_F(GltfDocumentTest, PresenceRules) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<Face> f = {{0, 1, 2}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 1}}};
    GltfDocument doc;
    doc.addMesh(nullptr, &v, nullptr, nullptr, "");  // normals without vertices
    doc.addMesh(&v, nullptr, nullptr, &uv, "");      // UVs without faces
    const Json::Value& meshes = doc.json["meshes"];
    // The mesh without vertices keeps its slot as a null entry, so the second mesh still gets
    // index 1.
    EXPECT_TRUE(meshes[0].isNull());
    EXPECT_TRUE(doc.json["accessors"].size() == 1u);
    EXPECT_TRUE(meshes[1]["primitives"][0]["attributes"].isMember("POSITION"));
    EXPECT_FALSE(meshes[1]["primitives"][0]["attributes"].isMember("TEXCOORD_0"));
}

TEST_F(GltfDocumentTest, EachFaceUsesItsOwnUvList) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<Face> f = {{0, 1, 2}, {1, 3, 2}, {2, 1, 3}};
    // The middle face has no UVs: the last face must still read its own list.
    const std::vector<std::vector<cv::Point2d>> uv = {
        {{0.0, 0.0}, {0.1, 0.0}, {0.2, 0.0}}, {}, {{0.5, 0.5}, {0.6, 0.6}, {0.7, 0.7}}};
    GltfDocument doc;
    doc.addMesh(&v, nullptr, &f, &uv, "");
    // Skips nine 4-byte indices (36 bytes) and four 12-byte positions (48 bytes). From there the u
    // of vertex i is at uvs[2 * i]; where faces share a vertex, the later face overwrites the
    // earlier one.
    const float* uvs = reinterpret_cast<const float*>(doc.binaryBuffer.data() + 36 + 48);
    EXPECT_FLOAT_EQ(uvs[0], 0.0f);    // vertex 0 from face 0
    EXPECT_FLOAT_EQ(uvs[2], 0.6f);    // vertex 1: face 2 comes later
    EXPECT_FLOAT_EQ(uvs[4], 0.5f);    // vertex 2: face 2
    EXPECT_FLOAT_EQ(uvs[6], 0.7f);    // vertex 3: face 2
}

TEST_F(GltfDocumentTest, MeshInputsAreCheckedBeforeTheBufferGrows) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<cv::Point3f> twoNormals(2);
    const std::vector<Face> tri = {{0, 1, 2}}, quad = {{0, 1, 2, 0}}, far = {{0, 1, 3}};
    const std::vector<std::vector<cv::Point2d>> twoLists(2), shortList = {{{0, 0}, {1, 1}}};
    // The vertices are valid in every case, so what gets refused is the one input that does not
    // fit them.
    struct Case {
        const char* name;
        const std::vector<cv::Point3f>* normals;
        const std::vector<Face>* faces;
        const std::vector<std::vector<cv::Point2d>>* uv;
        const char* message;
    } cases[] = {
        {"normals of another count", &twoNormals, &tri, nullptr, "normals->size() == vertices->size() (2 vs. 3)"},
        {"quad", nullptr, &quad, nullptr, "is not a triangle"},
        {"index beyond the vertices", nullptr, &far, nullptr, "vertex index 3 outside the 3 vertices"},
        {"UV lists of another count", nullptr, &tri, &twoLists, "uvMapping->size() == faces->size() (2 vs. 1)"},
        {"two UV corners", nullptr, &tri, &shortList, "has 2 UV points"},
    };
    for (const Case& c : cases) {
        GltfDocument doc;
        EXPECT_NE(checkMessage([&] { doc.addMesh(&v, c.normals, c.faces, c.uv, ""); }).find(c.message),
                  std::string::npos)
            << c.name;
        // A block appended before the failing check would leave bytes that no view describes.
        EXPECT_TRUE(doc.binaryBuffer.empty()) << c.name;
    }
}

TEST_F(GltfDocumentTest, MorphTargetsShareOneStridedView) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}};
    GltfDocument doc;
    doc.addMesh(&v, nullptr, nullptr, nullptr, "");
    const std::size_t before = doc.binaryBuffer.size();
    const std::vector<std::string> names = {"a", "b"};
    // Two targets with an offset for each of the two vertices: 2 * 2 * 12 = 48 bytes.
    doc.addBlendshapes(0, {{{0, 1, 0}, {0, 0, 0}}, {{0, 0, 2}, {1, 0, 0}}}, &names);
    EXPECT_EQ(doc.binaryBuffer.size() - before, 48u);
    const Json::Value& view = doc.json["bufferViews"][1];
    EXPECT_EQ(view["byteLength"].asInt(), 48);
    // Two accessors read the same view, so the stride is written out, while views with a single
    // accessor go without one.
    EXPECT_EQ(view["byteStride"].asInt(), 12);
    EXPECT_EQ(doc.json["accessors"][1]["byteOffset"].asInt(), 0);
    // Offsets count from the start of the view, not of the buffer: the second target follows the
    // 24 bytes of the first.
    EXPECT_EQ(doc.json["accessors"][2]["byteOffset"].asInt(), 24);
    EXPECT_EQ(doc.json["accessors"][2]["max"][2].asDouble(), 2.0);
    const Json::Value& mesh = doc.json["meshes"][0];
    EXPECT_EQ(mesh["weights"], parseJson("[0, 0]"));
    EXPECT_EQ(mesh["extras"]["targetNames"], parseJson("[\"a\", \"b\"]"));
    EXPECT_EQ(mesh["primitives"][0]["targets"][1]["POSITION"].asInt(), 2);

    // Both calls below fail, the first for one offset on a two-vertex mesh and the second for two
    // names on one target. Neither may add bytes.
    const std::size_t size = doc.binaryBuffer.size();
    EXPECT_NE(checkMessage([&] { doc.addBlendshapes(0, {{{0, 1, 0}}}, nullptr); }).find("(1 vs. 2)"),
              std::string::npos);
    EXPECT_NE(checkMessage([&] { doc.addBlendshapes(0, {{{0, 1, 0}, {0, 0, 0}}}, &names); })
                  .find("names->size() == blendshapes.size() (2 vs. 1)"),
              std::string::npos);
    EXPECT_EQ(doc.binaryBuffer.size(), size);
}

TEST_F(GltfDocumentTest, GltfWithBinFileAndRefusedAnimationBufferWithoutPath) {
    const std::vector<cv::Point3f> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    GltfDocument doc;
    doc.addMesh(&v, nullptr, nullptr, nullptr, "");
    doc.saveGltf(path("m.gltf"), path("m.bin"), "");
    const Json::Value j = parseJson(readBytes(path("m.gltf")));
    // The uri holds the bare file name, not the path given to saveGltf, so the two files can be
    // moved together.
    EXPECT_EQ(j["buffers"][0]["uri"].asString(), "m.bin");
    EXPECT_EQ(readBytes(path("m.bin")).size(), 36u);
    const std::string text = readBytes(path("m.gltf"));
    EXPECT_EQ(text.back(), '\n');

    GltfDocument animated;
    // Animation bytes without a path to store them are refused before the .gltf is created, so no
    // half-finished export is left.
    animated.animationsBuffer = {1, 2, 3, 4};
    EXPECT_NE(checkMessage([&] { animated.saveGltf(path("a.gltf"), path("a.bin"), ""); }).find("animations path"),
              std::string::npos);
    EXPECT_FALSE(doesFileExist(path("a.gltf")));
}

TEST_F(GltfDocumentTest, GlbChunkLayout) {
    GltfDocument doc;
    // Six bytes are not a multiple of 4, which forces the padding the checks below look at.
    doc.binaryBuffer = {1, 2, 3, 4, 5, 6};
    doc.writeGlb(path("m.glb"));
    const testing::GlbParts glb = testing::readGlb(path("m.glb"));
    EXPECT_EQ(glb.magic, 0x46546C67u);
    EXPECT_EQ(glb.version, 2u);
    EXPECT_EQ(glb.jsonType, 0x4E4F534Au);
    EXPECT_EQ(glb.binType, 0x004E4942u);
    EXPECT_EQ(glb.jsonLength % 4, 0u);
    EXPECT_EQ(glb.binLength, 8u);
    // 28 bytes are fixed: a 12-byte file header and two 8-byte chunk headers. The last 8 are the
    // padded buffer.
    EXPECT_EQ(glb.total, 28 + glb.jsonLength + 8);
    EXPECT_EQ(readBytes(path("m.glb")).size(), glb.total);
    EXPECT_EQ(glb.bin, std::string("\1\2\3\4\5\6\0\0", 8));
    // The declared length includes the two padding bytes, in step with the length of the BIN
    // chunk.
    EXPECT_EQ(glb.json["buffers"][0]["byteLength"].asInt(), 8);
    EXPECT_FALSE(glb.json["buffers"][0].isMember("uri"));
    // The JSON text ends with the writer's line feed and space padding.
    const std::size_t end = glb.jsonText.find_last_not_of(' ');
    EXPECT_EQ(glb.jsonText[end], '\n');

    // A 101-byte JSON text and a 6-byte buffer: J = 104, B = 8, total 140.
    GltfDocument sized;
    sized.binaryBuffer.assign(6, 7);
    // The probe measures the JSON text with an empty extras string. It already holds the padded
    // byteLength of 8, so that the later text differs from it in the extras alone.
    Json::Value probe = sized.json;
    probe["buffers"][0]["byteLength"] = 8;
    probe["extras"] = "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const std::size_t base = Json::FastWriter().write(probe).size();
#pragma GCC diagnostic pop
    // Without this guard, 101 - base would wrap around to a huge unsigned count.
    ASSERT_LT(base, 101u);
    // Each x adds one byte to the text, which therefore ends up 101 bytes long.
    sized.json["extras"] = std::string(101 - base, 'x');
    sized.writeGlb(path("sized.glb"));
    const testing::GlbParts parts = testing::readGlb(path("sized.glb"));
    EXPECT_EQ(parts.jsonLength, 104u);
    EXPECT_EQ(parts.binLength, 8u);
    EXPECT_EQ(parts.total, 140u);
    // The JSON chunk is padded with spaces, 101 + 3 = 104, whereas the buffer below is padded with
    // zero bytes.
    EXPECT_EQ(parts.jsonText.substr(101), "   ");
    EXPECT_EQ(parts.bin.substr(6), std::string(2, '\0'));

    GltfDocument animated;
    // A GLB is written with a single buffer, so data left in animationsBuffer would be lost; the
    // writer refuses it.
    animated.animationsBuffer = {1};
    EXPECT_EQ(checkMessage([&] { animated.writeGlb(path("a.glb")); }), "Check failed: animationsBuffer.empty() ");
    GltfDocument unwritable;
    // A file that cannot be opened is reported through the return value, not through a failed
    // check.
    EXPECT_FALSE(unwritable.writeGlb(path("missing/dir/a.glb")));
}

}  // namespace
}  // namespace velkora
