/*
 * Reads glTF and GLB files with GltfReader, converts them with gltfToModels and compares the
 * result with what was written or expected. GltfReader takes either a path or a set of named
 * streams, and gltfToModels fills only the outputs whose pointers are not null. Round trips use
 * the project's own writer, while the other tests put small JSON texts and byte strings on disk by
 * hand. Problems show up in two ways: some are logged and leave an empty or null result, others
 * fail a check whose text checkMessage returns. The malformed cases each change one detail of a
 * valid file, so the reported text can be tied to that detail.
 */
#include "velkora/io/gltf_reader.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/io/testing/gltf_fixtures.h"
#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/gltf_document.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/gltf_to_models.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::parseJson;
using testing::readBytes;
using testing::writeBytes;

// Collects every output of gltfToModels, so that one comparison can serve all the ways of opening
// a file.
struct Scene {
    // Both lists are flat: three floats per vertex, and two floats per face corner rather than per
    // vertex.
    std::vector<float> vertices, uvs;
    std::vector<Face> faces;
    // One flat list per morph target, with three floats for each vertex.
    std::vector<std::vector<float>> blendshapes;
    BonesData bones;
    // Keyframes per animation: looked up first by time, then by node index.
    std::vector<GltfKeyframes> keyframes;
    std::vector<NodeData> nodes;
    std::vector<Animation> animations;
    cv::Mat texture;
};

// The texture is optional because asking for it fails a check when the document has none.
Scene readScene(const GltfReader& reader, bool withTexture) {
    Scene s;
    gltfToModels(reader, &s.vertices, &s.faces, &s.uvs, withTexture ? &s.texture : nullptr, &s.blendshapes, &s.bones,
                 &s.keyframes, &s.nodes, &s.animations);
    return s;
}

// Covers the first model only. Sizes are asserted before elements are read, so a short result ends
// the comparison instead of reading past the end.
void expectSameAvatar(const Scene& s, const testing::AvatarFixture& a) {
    const ModelData& m = a.models[0];
    ASSERT_EQ(s.vertices.size(), m.vertices.size() * 3);
    for (std::size_t i = 0; i < m.vertices.size(); ++i)
        EXPECT_EQ(cv::Point3f(s.vertices[3 * i], s.vertices[3 * i + 1], s.vertices[3 * i + 2]), m.vertices[i]);
    EXPECT_EQ(s.faces, m.faces);
    // Two faces of three corners with two coordinates each give 12 floats.
    ASSERT_EQ(s.uvs.size(), 12u);
    for (std::size_t f = 0; f < 2; ++f)
        for (std::size_t k = 0; k < 3; ++k) {
            // Corner k of face f starts at 6 * f + 2 * k: the last corner of the second face is at
            // 6 + 4 = 10. The source holds doubles, hence the cast.
            EXPECT_FLOAT_EQ(s.uvs[6 * f + 2 * k], static_cast<float>(m.uvMapping[f][k].x));
            EXPECT_FLOAT_EQ(s.uvs[6 * f + 2 * k + 1], static_cast<float>(m.uvMapping[f][k].y));
        }
    // Sets in key order, targets in key order: face/blink, face/smile.
    ASSERT_EQ(s.blendshapes.size(), 2u);
    // Index 3 is the x of vertex 1, since vertex 0 takes up 0 to 2; index 2 in the next line is
    // the z of vertex 0.
    EXPECT_FLOAT_EQ(s.blendshapes[0][3], m.blendshapes.at("face").at("blink")[1].x);
    EXPECT_FLOAT_EQ(s.blendshapes[1][2], m.blendshapes.at("face").at("smile")[0].z);

    ASSERT_EQ(s.bones.links.size(), m.links.size());
    for (std::size_t v = 0; v < m.links.size(); ++v)
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(s.bones.links[v][k].joint, m.links[v][k].joint);
            EXPECT_EQ(s.bones.links[v][k].weight, m.links[v][k].weight);
        }
    EXPECT_EQ(s.bones.joints, a.bones.joints);
    EXPECT_EQ(s.bones.root, 0);
    EXPECT_EQ(s.bones.nodes.size(), 3u);
    EXPECT_EQ(s.bones.nodes.at(0).children, std::vector<std::int32_t>{1});
    EXPECT_FLOAT_EQ(s.bones.nodes.at(2).translation.at<float>(1), 0.5f);
    // Row 3, column 1 is the 14th of the 16 floats. glTF stores matrices by column, so that float
    // is the y translation: the values keep their file order.
    EXPECT_FLOAT_EQ(s.bones.nodes.at(2).inverseBindMatrix.at<float>(3, 1), -1.f);  // transposed glTF matrix

    ASSERT_EQ(s.nodes.size(), a.nodes.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        EXPECT_EQ(s.nodes[i].name, a.nodes[i].name);
        EXPECT_EQ(s.nodes[i].children, a.nodes[i].children);
        EXPECT_EQ(s.nodes[i].mesh, a.nodes[i].mesh);
        EXPECT_EQ(s.nodes[i].skin, a.nodes[i].skin);
        EXPECT_EQ(s.nodes[i].isJoint, a.nodes[i].isJoint);
        EXPECT_NEAR(cv::norm(s.nodes[i].pose.tvec, a.nodes[i].pose.tvec), 0.0, 1e-7);
        EXPECT_NEAR(cv::norm(s.nodes[i].inverseBindPose.tvec, a.nodes[i].inverseBindPose.tvec), 0.0, 1e-7);
    }

    ASSERT_EQ(s.animations.size(), 1u);
    const Animation& walk = s.animations[0];
    EXPECT_EQ(walk.name, "walk");
    EXPECT_EQ(walk.timeframes, a.animations[0].timeframes);
    ASSERT_EQ(walk.nodesAnimation.size(), 4u);
    const NodeAnimation& spine = walk.nodesAnimation[1];
    // Three keys of four components each.
    ASSERT_EQ(spine.quaternions.size(), 12u);
    // Key 1 starts at index 4, and 2 more reaches its z. A quaternion holds the sine of half the
    // angle, so sin(0.15) stands for a turn of 0.3 about z.
    EXPECT_NEAR(spine.quaternions[4 + 2], std::sin(0.15), 1e-6);
    ASSERT_EQ(spine.poses.size(), 3u);
    EXPECT_NEAR(spine.poses[1].tvec.at<double>(1), 0.5, 1e-7);
    // Weights are tracked on node 3, and every coefficient must come back exactly.
    EXPECT_EQ(walk.nodesAnimation[3].blendshapesCoeffs, a.animations[0].nodesAnimation[3].blendshapesCoeffs);

    ASSERT_EQ(s.keyframes.size(), 1u);
    ASSERT_EQ(s.keyframes[0].size(), 3u);
    // The lookup by a float key works because 0.5 is exact in binary. The values match the spine
    // track checked above, this time seen as a bone at a given time.
    const BoneNode& bent = s.keyframes[0].at(0.5f).at(1);
    EXPECT_NEAR(bent.rotation.at<float>(2), std::sin(0.15), 1e-6);
    EXPECT_FLOAT_EQ(bent.translation.at<float>(1), 0.5f);
}

class GltfReaderTest : public testing::ScratchDir {};

TEST_F(GltfReaderTest, ReadsBackWhatTheWriterWrote) {
    testing::AvatarFixture a = testing::skinnedAvatar(false);
    a.models[0].textureName = "skin.png";
    // Written next to the model, since the document names its image by file name. The matrix has 2
    // rows and 3 columns, which reads back as a size of width 3 and height 2.
    cv::imwrite(path("skin.png"), cv::Mat(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    saveAvatarGltf(path("model.gltf"), path("model.bin"), path("animations.bin"), a.models, a.nodes, a.bones,
                   a.animations);
    {
        SCOPED_TRACE("gltf by path");
        const GltfReader reader(path("model.gltf"));
        EXPECT_TRUE(reader.parsed);
        const Scene s = readScene(reader, true);
        expectSameAvatar(s, a);
        EXPECT_EQ(s.texture.size(), cv::Size(3, 2));
        // Four channels must survive the reading; dropping alpha would give a three-channel type.
        EXPECT_EQ(s.texture.type(), CV_8UC4);
    }
    {
        SCOPED_TRACE("gltf from named streams");
        // Streams win over files of the same name.
        writeBytes(path("decoy.bin"), "x");
        std::ifstream json(path("model.gltf"), std::ios::binary), bin(path("model.bin"), std::ios::binary),
            anim(path("animations.bin"), std::ios::binary), png(path("skin.png"), std::ios::binary);
        // The main document is found under the name in the first argument, which need not match
        // the file behind the stream. The other names must equal the uris inside the JSON.
        const GltfReader reader("mesh.gltf", {{"mesh.gltf", &json}, {"model.bin", &bin},
                                              {"animations.bin", &anim}, {"skin.png", &png}});
        // With streams there is no folder from which to resolve file names.
        EXPECT_TRUE(reader.baseDir.empty());
        const Scene s = readScene(reader, true);
        expectSameAvatar(s, a);
        EXPECT_EQ(s.texture.size(), cv::Size(3, 2));
    }
    // The .glb target takes no separate buffer paths: mesh and animation data share one buffer, as
    // the count below confirms.
    saveAvatarGltf(path("model.glb"), "", "", a.models, a.nodes, a.bones, a.animations);
    {
        SCOPED_TRACE("glb by path");
        const GltfReader reader(path("model.glb"));
        EXPECT_EQ(reader.buffers.size(), 1u);
        expectSameAvatar(readScene(reader, false), a);
    }
    {
        SCOPED_TRACE("glb from a stream");
        std::ifstream glb(path("model.glb"), std::ios::binary);
        // The stream only has to live through this expression, in which the reader is both built
        // and converted.
        expectSameAvatar(readScene(GltfReader("skeleton.glb", {{"skeleton.glb", &glb}}), false), a);
    }
}

TEST_F(GltfReaderTest, NodeTableRules) {
    // Node 2 is listed as a child of both other nodes, and node 0 has a translation with only two
    // numbers.
    writeBytes(path("n.gltf"), R"({"nodes": [
        {"translation": [1, 2], "children": [2]},
        {"matrix": [2,0,0,0, 0,2,0,0, 0,0,2,0, 5,6,7,1], "children": [2]},
        {"rotation": [0, 0, 0, 1], "name": "leaf"}],
      "meshes": [], "skins": [], "accessors": [], "bufferViews": [], "buffers": []})");
    const GltfReader reader(path("n.gltf"));
    ASSERT_EQ(reader.nodes.size(), 3u);
    // The absent third component is filled with 0, while an absent rotation stays an empty list
    // and is not replaced by identity.
    EXPECT_EQ(reader.nodes[0].translation, (std::vector<float>{1, 2, 0}));
    EXPECT_TRUE(reader.nodes[0].rotation.empty());
    EXPECT_EQ(reader.nodes[2].parent, 1);  // the later parent wins
    std::vector<NodeData> nodes;
    gltfToModels(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nodes, nullptr);
    // Node 1 is given by a matrix with 2 on its diagonal, yet its scale stays at 1. Its
    // translation comes from the last four numbers, 5, 6, 7, 1, so z is 7.
    EXPECT_EQ(nodes[1].scale, cv::Point3f(1, 1, 1));
    EXPECT_DOUBLE_EQ(nodes[1].pose.tvec.at<double>(2), 7.0);
    // The identity quaternion turns into a rotation vector of length zero.
    EXPECT_EQ(cv::norm(nodes[2].pose.rvec), 0.0);
    EXPECT_EQ(nodes[2].name, "leaf");
}

TEST_F(GltfReaderTest, IndicesOfEveryIntegerTypeWithAnOffset) {
    // Seven unsigned bytes make two triangles; the seventh is ignored.
    const std::string bin = std::string("\1\2\3\0\1\2\7\0", 8);
    writeBytes(path("b.bin"), bin);
    writeBytes(path("i.gltf"), R"({"buffers": [{"uri": "b.bin", "byteLength": 8}],
        "bufferViews": [{"buffer": 0, "byteLength": 8}],
        "accessors": [{"bufferView": 0, "componentType": 5121, "count": 7, "type": "SCALAR"},
                      {"bufferView": 0, "componentType": 5123, "count": 3, "type": "SCALAR"},
                      {"bufferView": 0, "componentType": 5126, "count": 1, "type": "SCALAR"},
                      {"bufferView": 0, "componentType": 5126, "count": 1, "type": "VEC2"}],
        "nodes": [], "meshes": [], "skins": []})");
    const GltfReader reader(path("i.gltf"));
    std::vector<Face> faces;
    EXPECT_EQ(reader.readIndices(0, faces, 10), 2);
    // The third argument, 10, is added to every index: bytes 1, 2, 3 become 11, 12, 13 and bytes
    // 0, 1, 2 become 10, 11, 12.
    EXPECT_EQ(faces, (std::vector<Face>{{11, 12, 13}, {10, 11, 12}}));
    // Emptied so that faces[0] below comes from the next call.
    faces.clear();
    EXPECT_EQ(reader.readIndices(1, faces, 0), 1);
    // The same bytes read as little-endian 16-bit values: 01 02 gives 0x0201, 03 00 gives 0x0003,
    // and 01 02 gives 0x0201 again.
    EXPECT_EQ(faces[0], (Face{0x0201, 0x0003, 0x0201}));
    EXPECT_NE(checkMessage([&] { reader.readIndices(2, faces, 0); }).find("Unsupported component type: 5126"),
              std::string::npos);
    testing::LogCapture log;
    // A type mismatch is logged and answered with a null pointer, so callers of accessorData have
    // to test the result; readIndices above fails a check instead.
    EXPECT_EQ(reader.accessorData(3, 5126, "VEC3"), nullptr);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Invalid data type: VEC2. Expected: VEC3"), 1);
    EXPECT_EQ(reader.accessorData(3, 5123, "VEC2"), nullptr);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Invalid component type: 5126. Expected: 5123"), 1);
}

TEST_F(GltfReaderTest, MeshesShareOneVertexListAndEveryCornerTakesItsVertexUv) {
    const std::vector<cv::Point3f> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<cv::Point3f> triangle = {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
    const std::vector<Face> quadFaces = {{0, 1, 2}, {0, 2, 3}}, triangleFaces = {{0, 1, 2}};
    // The shared corners of the quad have equal UVs in both faces, so storing one UV per vertex
    // loses nothing.
    const std::vector<std::vector<cv::Point2d>> quadUv = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 0.5}}};
    const std::vector<std::vector<cv::Point2d>> triangleUv = {{{0.25, 0.5}, {0.75, 0.5}, {0.25, 0.75}}};
    GltfDocument document;
    document.addMesh(&quad, nullptr, &quadFaces, &quadUv, "");
    document.addMesh(&triangle, nullptr, &triangleFaces, &triangleUv, "");
    document.saveGltf(path("two.gltf"), path("two.bin"), "");
    const GltfReader reader(path("two.gltf"));

    std::vector<float> vertices, uvs;
    std::vector<Face> faces;
    gltfToModels(reader, &vertices, &faces, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Four and three vertices with three floats each. The second mesh starts at vertex 4, so its
    // first x is at index 12 and its face 0, 1, 2 becomes 4, 5, 6.
    ASSERT_EQ(vertices.size(), 21u);
    EXPECT_EQ(vertices[12], 5.f);
    EXPECT_EQ(faces, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}));

    // UVs alone still read the faces; vertex 0 of the quad serves two corners.
    vertices.clear();
    gltfToModels(reader, &vertices, nullptr, &uvs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Three faces of three corners give 18 floats. These fractions are exact in binary, so
    // comparing for equality is fine.
    const std::vector<float> expected = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0.5f, 0.25f, 0.5f, 0.75f, 0.5f, 0.25f, 0.75f};
    EXPECT_EQ(uvs, expected);
}

TEST_F(GltfReaderTest, MissingSectionsAndFiles) {
    {
        testing::LogCapture log;
        // A file that cannot be opened gives a reader with null JSON and an error in the log, not
        // a failed check.
        const GltfReader reader(path("none.gltf"));
        EXPECT_TRUE(reader.json.isNull());
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Can't open gltf file!"), 1);
    }
    {
        testing::LogCapture log;
        // A complete 12-byte header (octal 14 is 12) with version 2 and nothing after it, so the
        // container is valid but holds no JSON chunk.
        writeBytes(path("h.glb"), std::string("glTF\2\0\0\0\14\0\0\0", 12));
        const GltfReader reader(path("h.glb"));
        EXPECT_TRUE(reader.json.isNull());
        EXPECT_FALSE(reader.parsed);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Could not parse gltf file!"), 1);
        // Each of these sections is reported once when absent. The texts have to match the logged
        // ones letter for letter.
        for (const char* text : {"Unable to parse bufferViews: ", "Unable to parse acessors: ", "Unable to parse nodes: ",
                                 "Unable to parse meshes: ", "Unable to parse skins: "}) {
            int found = 0;
            // rfind with position 0 can match only at the start of the line, which makes it a
            // prefix test; the comparison adds 1 or 0.
            for (const auto& line : log.lines()) found += line.text.rfind(std::string(text) + "null", 0) == 0;
            EXPECT_EQ(found, 1) << text;
        }
    }
    {
        testing::LogCapture log;
        writeBytes(path("e.gltf"), R"({"nodes": [], "meshes": [{"primitives": [{}, {}]}], "skins": [],
                                       "accessors": [], "bufferViews": [], "buffers": []})");
        const GltfReader reader(path("e.gltf"));
        // Animations and textures may be absent: their lists just stay empty.
        EXPECT_TRUE(reader.animations.empty() && reader.textures.empty());
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Mesh contains several primitives. The first will be used"), 1);
        // An attribute that the primitive does not name is marked by -1 rather than by a valid
        // accessor index.
        EXPECT_EQ(reader.meshes.at(0).position, -1);
        EXPECT_EQ(checkMessage([&] {
                      cv::Mat texture;
                      std::vector<float> vertices;
                      // e2.gltf is never written, so this reader is empty. Building it is allowed;
                      // the check fails only once a texture is asked for, and it fires although
                      // vertices are requested too.
                      GltfReader empty(path("e2.gltf"));
                      gltfToModels(empty, &vertices, nullptr, nullptr, &texture, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
                  }),
                  "Check failed: textures.size() >= 1u (0 vs. 1) ");
    }
}

// 1003 bytes of "[": deeper than the JSON library's nesting limit, past which it throws.
std::string deeplyNestedGltf() { return std::string(1003, '['); }

TEST_F(GltfReaderTest, JsonTooDeepIsADocumentThatCouldNotBeParsed) {
    writeBytes(path("deep.gltf"), deeplyNestedGltf());
    std::string glb = std::string("glTF\2\0\0\0", 8);
    // 1003 brackets and one space make 1004 bytes, a multiple of 4.
    const std::string chunk = deeplyNestedGltf() + " ";  // padded to a multiple of 4
    // The total covers the 12-byte file header, the 8-byte chunk header and the text: 20 + 1004 =
    // 1024.
    const std::uint32_t total = 20 + static_cast<std::uint32_t>(chunk.size()), length = chunk.size();
    glb += std::string(reinterpret_cast<const char*>(&total), 4) + std::string(reinterpret_cast<const char*>(&length), 4) +
           "JSON" + chunk;
    writeBytes(path("deep.glb"), glb);
    // Both containers must turn the exception of the JSON library into the same logged result:
    // null JSON, parsed false and no meshes.
    for (const char* name : {"deep.gltf", "deep.glb"}) {
        SCOPED_TRACE(name);
        testing::LogCapture log;
        const GltfReader reader(path(name));
        EXPECT_TRUE(reader.json.isNull());
        EXPECT_FALSE(reader.parsed);
        EXPECT_TRUE(reader.meshes.empty());
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Could not parse gltf file!"), 1);
        EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "glTF JSON refused: "), 1) << log.all();
    }
    std::istringstream stream(deeplyNestedGltf());
    const GltfReader fromStreams("model.gltf", {{"model.gltf", &stream}});
    EXPECT_TRUE(fromStreams.json.isNull());
}

TEST_F(GltfReaderTest, DataUriImagesAreNotRead) {
    testing::AvatarFixture a = testing::skinnedAvatar(true);
    a.animations.clear();
    // No animations are passed, so leaving the animation path empty is allowed.
    saveAvatarGltf(path("m.gltf"), path("m.bin"), "", a.models, a.nodes, a.bones, {});
    testing::LogCapture log;
    const GltfReader reader(path("m.gltf"));
    // The texture keeps its entry with an empty image, so the texture list still has one element
    // per image.
    ASSERT_EQ(reader.textures.size(), 1u);
    EXPECT_TRUE(reader.textures[0].image.empty());
    EXPECT_EQ(log.count(google::GLOG_ERROR, "glTF image data URIs are not supported: image 0 is not read"), 1)
        << log.all();
    // A data URI must be recognised before the rule for file names is applied, or the log would
    // blame the wrong thing.
    EXPECT_EQ(log.all().find("only relative file names"), std::string::npos);
}

TEST_F(GltfReaderTest, GlbContainerRules) {
    testing::AvatarFixture a = testing::skinnedAvatar(false);
    a.animations.clear();
    saveAvatarGltf(path("m.glb"), "", "", a.models, a.nodes, a.bones, {});
    const std::string good = readBytes(path("m.glb"));
    // The JSON length sits at byte 12, its type at 16 and its text at 20. The BIN chunk therefore
    // has its length at 20 + jsonLength and its type at 24 + jsonLength.
    const std::uint32_t jsonLength = testing::le32(good, 12);
    // Returns a copy of the good file with four bytes replaced. memcpy uses the byte order of the
    // host, which matches the file on little-endian machines.
    auto with32 = [&good](std::size_t offset, std::uint32_t value) {
        std::string s = good;
        std::memcpy(&s[offset], &value, 4);
        return s;
    };
    // A second, well-formed BIN chunk: length 4, type, then four bytes of data, 12 bytes in all.
    std::string extraChunk = good + std::string("\4\0\0\0BIN\0abcd", 12);
    const std::uint32_t extendedLength = static_cast<std::uint32_t>(extraChunk.size());
    // The total at byte 8 is raised to include the new chunk; otherwise the file would carry bytes
    // outside its stated length and test something else.
    std::memcpy(&extraChunk[8], &extendedLength, 4);
    // The expected texts quote the failing comparison with its values, so every case also fixes
    // which check catches the damage.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"magic", with32(0, 0x46546C68), "magic == glbMagic"},
        {"version", with32(4, 1), "version == glbVersion (1 vs. 2)"},
        {"length below the header", with32(8, 8), "length >= 3 * sizeUnsigned32 (8 vs. 12)"},
        {"length beyond the file", with32(8, static_cast<std::uint32_t>(good.size() + 4)), "more bytes than"},
        {"JSON chunk beyond the length", with32(12, 0x7ffffff0), "length >= 2 * sizeUnsigned32 + jsonLength"},
        {"JSON chunk type", with32(16, 0x12345678), "chunkType == glbJsonChunkType"},
        {"BIN chunk type", with32(24 + jsonLength, 0x12345678), "chunkType == glbBufferChunkType"},
        {"BIN chunk beyond the file", with32(20 + jsonLength, 0xfffffff0), "length == 2 * sizeUnsigned32 + bufferLength"},
        {"a chunk after BIN", extraChunk, "length == 2 * sizeUnsigned32 + bufferLength"},
        {"cut file", good.substr(0, good.size() - 4), "more bytes than"},
        {"header cut", good.substr(0, 8), "shorter than its header"},
    };
    for (const Case& c : cases) {
        writeBytes(path("bad.glb"), c.bytes);
        EXPECT_NE(checkMessage([&] { GltfReader reader(path("bad.glb")); }).find(c.message), std::string::npos)
            << c.name;
    }
    // A GLB without a BIN chunk takes its buffers from the JSON.
    saveAvatarGltf(path("m.gltf"), path("m.bin"), "", a.models, a.nodes, a.bones, {});
    std::string text = readBytes(path("m.gltf"));
    // Rounds up to a multiple of 4 and fills with spaces, which JSON ignores: 101 bytes would
    // become 104.
    text.resize((text.size() + 3) / 4 * 4, ' ');
    // The two groups of four zero bytes hold the places of the total length at byte 8 and the JSON
    // length at byte 12, filled in below once both are known.
    std::string glb = "glTF" + std::string("\2\0\0\0", 4) + std::string(4, '\0') + std::string(4, '\0') + "JSON" + text;
    const std::uint32_t total = static_cast<std::uint32_t>(glb.size()), length = static_cast<std::uint32_t>(text.size());
    std::memcpy(&glb[8], &total, 4);
    std::memcpy(&glb[12], &length, 4);
    writeBytes(path("nobin.glb"), glb);
    const GltfReader reader(path("nobin.glb"));
    ASSERT_EQ(reader.buffers.size(), 1u);
    // The uri in the JSON leads to m.bin beside the file, so the buffer must have that file's
    // size.
    EXPECT_EQ(reader.buffers[0].size(), readBytes(path("m.bin")).size());
}

// A one-triangle skinned document; each case breaks one thing in it.
Json::Value baseDocument() {
    // The six views fill the 192 bytes without gaps: 12 + 36 + 24 + 48 + 8 + 64. They hold
    // indices, positions, joint slots, weights, key times and one inverse bind matrix. Accessor 5
    // reads the first two positions a second time as the translation keys of node 1, so edits to
    // view 1 or its data touch both uses.
    return parseJson(R"({
      "buffers": [{"uri": "b.bin", "byteLength": 192}],
      "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 12},
                      {"buffer": 0, "byteOffset": 12, "byteLength": 36},
                      {"buffer": 0, "byteOffset": 48, "byteLength": 24},
                      {"buffer": 0, "byteOffset": 72, "byteLength": 48},
                      {"buffer": 0, "byteOffset": 120, "byteLength": 8},
                      {"buffer": 0, "byteOffset": 128, "byteLength": 64}],
      "accessors": [{"bufferView": 0, "componentType": 5125, "count": 3, "type": "SCALAR"},
                    {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"},
                    {"bufferView": 2, "componentType": 5123, "count": 3, "type": "VEC4"},
                    {"bufferView": 3, "componentType": 5126, "count": 3, "type": "VEC4"},
                    {"bufferView": 4, "componentType": 5126, "count": 2, "type": "SCALAR"},
                    {"bufferView": 1, "componentType": 5126, "count": 2, "type": "VEC3"},
                    {"bufferView": 5, "componentType": 5126, "count": 1, "type": "MAT4"}],
      "meshes": [{"primitives": [{"indices": 0, "attributes": {"POSITION": 1, "JOINTS_0": 2, "WEIGHTS_0": 3}}]}],
      "skins": [{"joints": [1], "inverseBindMatrices": 6}],
      "nodes": [{"mesh": 0, "skin": 0}, {"name": "joint"}],
      "animations": [{"samplers": [{"input": 4, "output": 5, "interpolation": "LINEAR"}],
                      "channels": [{"sampler": 0, "target": {"node": 1, "path": "translation"}}]}]
    })");
}

std::string baseBuffer() {
    // Starts with zeros, and bytes 48 to 71 are left that way: every vertex then uses joint slot
    // 0, the only slot the skin has.
    std::string b(192, '\0');
    const std::uint32_t indices[3] = {0, 1, 2};
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Four weights per vertex, with the full weight on the first slot.
    const float weights[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    const float times[2] = {0, 1};
    std::memcpy(&b[0], indices, 12);
    std::memcpy(&b[12], positions, 36);
    std::memcpy(&b[72], weights, 48);
    std::memcpy(&b[120], times, 8);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(&b[128], identity, 64);
    return b;
}

TEST_F(GltfReaderTest, RefusesMalformedDocuments) {
    using Edit = std::function<void(Json::Value&)>;
    // Some edits are chosen by arithmetic: four positions need 4 * 12 = 48 bytes of a 36-byte
    // view, and a view of 200 bytes at offset 12 ends at 212, beyond the 192 of the buffer. The
    // huge count would overflow 32 bits when multiplied by 12 and still has to be reported as too
    // large.
    struct Case {
        const char* name;
        Edit edit;
        // Only a part of the message, enough to tell which rule refused the document. The values
        // in brackets show the edge being tested, such as node 2 with 2 nodes.
        const char* message;
    } cases[] = {
        {"accessor without view", [](Json::Value& d) { d["accessors"][1]["bufferView"] = 9; }, "has buffer view 9 of 6"},
        {"view on a missing buffer", [](Json::Value& d) { d["bufferViews"][1]["buffer"] = 2; }, "has buffer 2 of 1"},
        {"view beyond the buffer", [](Json::Value& d) { d["bufferViews"][1]["byteLength"] = 200; }, "beyond its buffer"},
        {"count beyond the view", [](Json::Value& d) { d["accessors"][1]["count"] = 4; }, "needs 48 bytes of a view of 36"},
        {"huge count", [](Json::Value& d) { d["accessors"][1]["count"] = 2147483647; }, "bytes of a view of 36"},
        {"negative offset", [](Json::Value& d) { d["accessors"][1]["byteOffset"] = -12; }, "negative offset"},
        {"sparse accessor", [](Json::Value& d) { d["accessors"][1]["sparse"] = Json::objectValue; }, "sparse"},
        {"interleaved view", [](Json::Value& d) { d["bufferViews"][1]["byteStride"] = 24; }, "interleaved"},
        {"index beyond the vertices", [](Json::Value& d) { d["accessors"][1]["count"] = 2; }, "beyond its 2 vertices"},
        {"joint slot beyond the skin", [](Json::Value& d) { d["skins"][0]["joints"] = Json::arrayValue; },
         "glTF joint slot of vertex 0"},
        {"joint node outside the nodes", [](Json::Value& d) { d["skins"][0]["joints"][0] = 5; }, "joint 5 outside the 2"},
        {"skin outside the skins", [](Json::Value& d) { d["nodes"][0]["skin"] = 3; }, "uses skin 3 of 1"},
        {"mesh outside the meshes", [](Json::Value& d) { d["nodes"][0]["mesh"] = 1; }, "draws mesh 1 of 1"},
        {"child outside the nodes", [](Json::Value& d) { d["nodes"][1]["children"][0] = 7; }, "has child 7 outside"},
        {"parent cycle", [](Json::Value& d) { d["nodes"][1]["children"][0] = 1; }, "parent cycle"},
        {"rooted buffer uri", [](Json::Value& d) { d["buffers"][0]["uri"] = "/etc/passwd"; }, "is refused"},
        {"buffer uri with ..", [](Json::Value& d) { d["buffers"][0]["uri"] = "../b.bin"; }, "is refused"},
        {"buffer uri with a scheme", [](Json::Value& d) { d["buffers"][0]["uri"] = "file:b.bin"; }, "is refused"},
        {"data uri buffer", [](Json::Value& d) { d["buffers"][0]["uri"] = "data:application/octet-stream;base64,AA=="; },
         "buffer data URIs are not supported"},
        {"missing buffer file", [](Json::Value& d) { d["buffers"][0]["uri"] = "nothere.bin"; }, "ifs.is_open()"},
        {"POSITION of another type", [](Json::Value& d) { d["accessors"][1]["type"] = "VEC2"; }, "must hold floats"},
        {"mesh without positions",
         [](Json::Value& d) { d["meshes"][0]["primitives"][0]["attributes"].removeMember("POSITION"); },
         "without POSITION"},
        {"skinned mesh without weights",
         [](Json::Value& d) { d["meshes"][0]["primitives"][0]["attributes"].removeMember("WEIGHTS_0"); },
         "without JOINTS_0 or WEIGHTS_0"},
        {"channel node outside the nodes", [](Json::Value& d) { d["animations"][0]["channels"][0]["target"]["node"] = 2; },
         "Check failed: animationTarget.node < nodes.size() (2 vs. 2) "},
        {"negative channel node", [](Json::Value& d) { d["animations"][0]["channels"][0]["target"]["node"] = -1; },
         "Check failed: animationTarget.node < nodes.size() (-1 vs. 2) "},
        {"two meshes share a skin",
         [](Json::Value& d) {
             // A copy of the first mesh, drawn by a new node with the same skin. The joint is
             // already marked by the first mesh when the second one reaches it.
             d["meshes"].append(d["meshes"][0]);
             d["nodes"].append(parseJson(R"({"mesh": 1, "skin": 0})"));
         },
         "Check failed: !(*nodesData)[nodeIdx].isJoint "},
        {"sampler outside the samplers", [](Json::Value& d) { d["animations"][0]["channels"][0]["sampler"] = 1; },
         "names sampler 1"},
        {"input without keys", [](Json::Value& d) { d["accessors"][4]["count"] = 0; }, "has no keys"},
        {"output count not a multiple of the keys", [](Json::Value& d) { d["accessors"][5]["count"] = 3; },
         "Check failed: dataAccessor.count == "
         "animation.timeframes[animation.nodesAnimation[animationTarget.node].timeframeId].size() * blendshapesCount "
         "(3 vs. 2) "},
        {"two time bases on one node",
         [](Json::Value& d) {
             Json::Value sampler = d["animations"][0]["samplers"][0];
             sampler["input"] = 5;
             d["accessors"][5]["type"] = "VEC3";
             // The document has accessors 0 to 6, so this one gets index 7. It reads a single key,
             // while the existing sampler on node 1 has two.
             d["accessors"].append(parseJson(R"({"bufferView": 4, "componentType": 5126, "count": 1, "type": "SCALAR"})"));
             sampler["input"] = 7;
             // Accessor 1 holds three values against one key. The expected text is still the one
             // about time bases, so that rule has to be applied before the values are counted.
             sampler["output"] = 1;
             d["animations"][0]["samplers"].append(sampler);
             // Targets node 1 again but with another property, so the clash lies in the key times
             // and not in a repeated channel.
             d["animations"][0]["channels"].append(parseJson(R"({"sampler": 1, "target": {"node": 1, "path": "scale"}})"));
         },
         "two time bases"},
    };
    // The bytes are the same for all cases; the edits change only the JSON.
    writeBytes(path("b.bin"), baseBuffer());
    {
        // Shows that the unedited document is accepted, which ties every refusal below to its
        // edit.
        writeBytes(path("ok.gltf"), baseDocument().toStyledString());
        Scene s;
        gltfToModels(GltfReader(path("ok.gltf")), &s.vertices, &s.faces, nullptr, nullptr, nullptr, &s.bones, nullptr,
                     &s.nodes, &s.animations);
        EXPECT_EQ(s.faces, (std::vector<Face>{{0, 1, 2}}));
        // Only translation is animated, yet node 1 gets a full pose for each of its two keys.
        EXPECT_EQ(s.animations.at(0).nodesAnimation.at(1).poses.size(), 2u);
        EXPECT_EQ(s.bones.links.size(), 3u);
    }
    for (const Case& c : cases) {
        // A fresh copy per case, so that edits do not add up.
        Json::Value doc = baseDocument();
        c.edit(doc);
        writeBytes(path("bad.gltf"), doc.toStyledString());
        // Reading and converting both run inside the lambda, so a refusal from either step is
        // caught.
        const std::string message = checkMessage([&] {
            const GltfReader reader(path("bad.gltf"));
            std::vector<float> vertices;
            std::vector<Face> faces;
            BonesData bones;
            std::vector<NodeData> nodes;
            std::vector<Animation> animations;
            // Vertices, faces, bones, nodes and animations are all requested, because a rule about
            // an output may be applied only when that output is wanted.
            gltfToModels(reader, &vertices, &faces, nullptr, nullptr, nullptr, &bones, nullptr, &nodes, &animations);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

}  // namespace
}  // namespace velkora
