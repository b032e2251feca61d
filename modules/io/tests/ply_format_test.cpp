/*
 * Tests writing and reading binary PLY meshes, plain and encrypted, through files, streams and
 * bytes in memory. Most tests start from one small square that has all optional arrays filled,
 * save some or all of them, and compare the bytes or the arrays read back. Corrupted inputs are
 * made by patching a good file at offsets worked out from its record layout. A failed check must
 * leave the caller's arrays untouched, and a failed save must leave no mesh file. Tests that need
 * an outside command skip themselves where it is not installed.
 */
#include "velkora/io/ply_format.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/mesh_file_utils.h"
#include "velkora/resources/builtin_cipher.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::readBytes;
using testing::writeBytes;

// Holds the reader's outputs, and also serves as the source arrays for writing. Units start at -1,
// which no test expects back, so a reader that did not set them would be noticed.
struct PlyArrays {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    std::vector<cv::Vec4b> colors;
    std::vector<float> weights;
    std::vector<std::int32_t> texIndices;
    std::vector<std::string> textureFiles;
    int units = -1;
};

// Asks for all the outputs of the stream reader, which works on plain bytes only. Deciphering and
// texture lookup belong to loadModelFromPLY.
PlyArrays readAll(std::istream& in) {
    PlyArrays a;
    std::string textureName;
    plintor::loadModelFromBinPLY(in, &a.vertices, &a.normals, &a.faces, &a.uv, &textureName, &a.units, &a.colors,
                                 &a.weights, &a.textureFiles, &a.texIndices);
    return a;
}

// Lets a test pass a file as a literal or a patched copy, with no disk access. The std::string can
// hold the zero bytes of a binary body.
PlyArrays readAll(const std::string& bytes) {
    std::istringstream in(bytes);
    return readAll(in);
}

// A square of two triangles with every optional array filled.
PlyArrays fullSquare() {
    const ModelData m = testing::squareModel();
    PlyArrays a;
    a.vertices = m.vertices;
    a.normals = m.normals;
    a.faces = m.faces;
    a.uv = m.uvMapping;
    // One colour per vertex. The fourth value is 0 in each, so a reader that filled in an opaque
    // alpha by itself would fail the comparison.
    a.colors = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {1, 2, 3, 0}};
    a.weights = {0.5f, 1.f, 0.f, 0.25f};
    // One number per face. The second face names texture 3 although the tests save one texture
    // name at most, so the numbers travel as they are and are not matched against the names.
    a.texIndices = {0, 3};
    return a;
}

class PlyFormat : public testing::ScratchDir {};

// Three vertices and one face whose uint corner count is 0x7fffffff with three indices
// there: a reader that sized the face by the count would ask for 16 GiB.
std::string hugeFaceListPly() {
    std::string bytes =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uint int vertex_indices\nend_header\n";
    // Three vertices of three 4-byte floats, all zero.
    bytes += std::string(36, '\0');
    // The length is given explicitly here and below. For the indices this is essential, because a
    // string built from the literal alone would end at its first zero byte.
    bytes += std::string("\xff\xff\xff\x7f", 4);
    bytes += std::string("\0\0\0\0\1\0\0\0\2\0\0\0", 12);
    return bytes;
}

TEST_F(PlyFormat, RoundTripsEveryOptionalPropertyPlainAndEncrypted) {
    const PlyArrays full = fullSquare();
    for (int encrypted = 0; encrypted < 2; ++encrypted) {
        // Five optional arrays give 32 combinations, one bit each. Mask 10, for example, is 8 + 2
        // and saves UVs and colours only. Each combination changes the record size, so a wrong
        // stride in the writer or the reader shows up somewhere in the loop.
        for (int mask = 0; mask < 32; ++mask) {
            SCOPED_TRACE("mask " + std::to_string(mask) + " encrypted " + std::to_string(encrypted));
            const bool normals = mask & 1, colors = mask & 2, weights = mask & 4, uv = mask & 8, tex = mask & 16;
            const std::string file = path("m.ply");
            const std::vector<std::string> comments = {"first", "second"};
            // The same file name is reused on each pass, so a save has to replace the earlier
            // content completely.
            ASSERT_TRUE(plintor::saveModelToBinPLY(file, &full.vertices, normals ? &full.normals : nullptr, &full.faces,
                                                   uv ? &full.uv : nullptr, "textures/skin.png", nullptr, nullptr,
                                                   &comments, 2, encrypted, colors ? &full.colors : nullptr,
                                                   weights ? &full.weights : nullptr, nullptr,
                                                   tex ? &full.texIndices : nullptr));
            PlyArrays back;
            std::string texturePath;
            loadModelFromPLY(file, &back.vertices, &back.normals, &back.faces, &back.uv, nullptr, &texturePath,
                             &back.units, &back.colors, &back.weights, &back.textureFiles, &back.texIndices,
                             encrypted);
            EXPECT_EQ(back.vertices, full.vertices);
            EXPECT_EQ(back.faces, full.faces);
            EXPECT_EQ(back.units, 2);
            EXPECT_EQ(back.textureFiles, std::vector<std::string>{"skin.png"});
            // The path is built from the folder of the mesh and the bare name stored in the
            // header. No image was saved, so the path is returned even though nothing exists
            // there.
            EXPECT_EQ(texturePath, path("skin.png"));
            EXPECT_EQ(back.normals, normals ? full.normals : std::vector<cv::Point3f>{});
            EXPECT_EQ(back.colors, colors ? full.colors : std::vector<cv::Vec4b>{});
            // An array that was not saved must come back empty, not filled with defaults.
            EXPECT_EQ(back.weights, weights ? full.weights : std::vector<float>{});
            EXPECT_EQ(back.texIndices, tex ? full.texIndices : std::vector<std::int32_t>{});
            ASSERT_EQ(back.uv.size(), uv ? 2u : 0u);
            for (std::size_t f = 0; f < back.uv.size(); ++f)
                for (std::size_t k = 0; k < 3; ++k) {
                    // UVs are doubles in memory but floats in the file, and v is flipped on the
                    // way out and back, so they are compared with float tolerance.
                    EXPECT_FLOAT_EQ(back.uv[f][k].x, full.uv[f][k].x);
                    EXPECT_FLOAT_EQ(back.uv[f][k].y, full.uv[f][k].y);
                }
            if (encrypted) {
                // The cipher works in blocks of 16 bytes, so an encrypted file is always a whole
                // number of them.
                EXPECT_EQ(readBytes(file).size() % 16, 0u);
            }
        }
    }
}

TEST_F(PlyFormat, WritesTheExactHeaderAndBody) {
    const PlyArrays full = fullSquare();
    const std::vector<std::string> comments = {"hello"};
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("m.ply"), &full.vertices, &full.normals, &full.faces, &full.uv,
                                           "a/b/model.jpg", nullptr, nullptr, &comments, 1, false, &full.colors,
                                           &full.weights, nullptr, &full.texIndices));
    // Both the order and the wording are fixed here: units and texture travel as comment lines,
    // the caller's comments sit between them, and optional properties follow the positions in the
    // same order as their bytes in the record. The folder of the texture path is dropped.
    const std::string header =
        "ply\n"
        "format binary_little_endian 1.0\n"
        "comment Created by Velkora\n"
        "comment Physical units: meters\n"
        "comment hello\n"
        "comment TextureFile model.jpg\n"
        "element vertex 4\n"
        "property float x\nproperty float y\nproperty float z\n"
        "property float nx\nproperty float ny\nproperty float nz\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
        "property float w\n"
        "element face 2\n"
        "property list uchar int vertex_indices\n"
        "property list uchar float texcoord\n"
        "property int texnumber\n"
        "end_header\n";
    const std::string bytes = readBytes(path("m.ply"));
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // 4 vertices of 32 bytes, 2 faces of 1 + 12 + 1 + 24 + 4 bytes.
    EXPECT_EQ(bytes.size(), header.size() + 4 * 32 + 2 * 42);
    // First face record: 3 corners, indices 0 1 2, 6 floats, u and 1 - v of corner 0.
    const char* face = bytes.data() + header.size() + 4 * 32;
    EXPECT_EQ(face[0], 3);
    float uv0[2];
    // Offset 14 skips the corner count, three 4-byte indices and the UV count. The floats are
    // copied out because that address need not be aligned for a float.
    std::memcpy(uv0, face + 14, 8);
    // The UV count is in floats and not in points, so three corners give 6.
    EXPECT_EQ(face[13], 6);
    EXPECT_EQ(uv0[0], 0.f);
    EXPECT_EQ(uv0[1], 0.f);  // v = 1 stored as 0
}

TEST_F(PlyFormat, BytesInMemoryAreTheWrittenFile) {
    const PlyArrays full = fullSquare();
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("m.ply"), &full.vertices, &full.normals, &full.faces, &full.uv,
                                           "model.jpg", nullptr, nullptr, nullptr, 1, false, &full.colors,
                                           &full.weights, nullptr, &full.texIndices));
    const std::string bytes = plintor::binPlyBytes(&full.vertices, &full.normals, &full.faces, &full.uv, "model.jpg",
                                                   nullptr, nullptr, 1, &full.colors, &full.weights, nullptr,
                                                   &full.texIndices);
    // Saving to a file and building the bytes in memory must not drift apart, so the comparison
    // covers the header and the body.
    EXPECT_EQ(bytes, readBytes(path("m.ply")));
    const PlyArrays back = readAll(bytes);
    EXPECT_EQ(back.faces, full.faces);
    EXPECT_EQ(back.weights, full.weights);
    // The arrays are checked as the file writer checks them.
    const std::vector<Face> outside = {{0, 1, 4}};
    EXPECT_NE(checkMessage([&] { plintor::binPlyBytes(&full.vertices, nullptr, &outside, nullptr, "", nullptr, nullptr, 1); })
                  .find("outside the 4 vertices"),
              std::string::npos);
}

// The file has to be plain AES-256-CBC output with the usual padding and nothing in front of it,
// because the command is given just the key and the initialisation vector and would choke on an
// extra prefix.
TEST_F(PlyFormat, EncryptedFileDecryptsWithOpensslToThePlainBytes) {
    if (!testing::haveCommand("openssl")) GTEST_SKIP() << "openssl not installed";
    const PlyArrays full = fullSquare();
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("plain.ply"), &full.vertices, &full.normals, &full.faces, &full.uv,
                                           "", nullptr, nullptr, nullptr, 1, false));
    // The arguments match those of the plain file apart from the encryption flag, so the
    // deciphered bytes can be compared one to one.
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("cipher.ply"), &full.vertices, &full.normals, &full.faces, &full.uv,
                                           "", nullptr, nullptr, nullptr, 1, true));
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        std::string s;
        // Two hex digits and the terminating zero that snprintf writes.
        char b[3];
        for (std::uint8_t v : bytes) {
            std::snprintf(b, sizeof b, "%02x", v);
            s += b;
        }
        return s;
    };
    const CipherKey& key = builtinCipherKey();
    int status = -1;
    testing::runCommand("openssl enc -d -aes-256-cbc -K " + hex(key.key) + " -iv " + hex(key.iv) + " -in '" +
                            path("cipher.ply") + "' -out '" + path("deciphered.ply") + "'",
                        &status);
    // Nothing can be compared unless the command succeeded, so the test stops here otherwise.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(readBytes(path("deciphered.ply")), readBytes(path("plain.ply")));
}

TEST_F(PlyFormat, ReaderHandlesPropertiesItDoesNotWant) {
    const PlyArrays full = fullSquare();
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("m.ply"), &full.vertices, &full.normals, &full.faces, &full.uv, "",
                                           nullptr, nullptr, nullptr, 1, false, &full.colors, &full.weights, nullptr,
                                           &full.texIndices));
    // Faces only: UV and texture numbers are stepped over.
    std::vector<Face> faces;
    std::vector<cv::Vec4b> colors;
    std::ifstream in(path("m.ply"), std::ios::binary);
    // Positions and normals are not wanted either, so in each vertex the reader has to pass over
    // 24 bytes before the colour and 4 bytes of weight after it. Missing any of these would shift
    // the faces that follow.
    plintor::loadModelFromBinPLY(in, nullptr, nullptr, &faces, nullptr, nullptr, nullptr, &colors, nullptr, nullptr,
                                 nullptr);
    EXPECT_EQ(faces, full.faces);
    EXPECT_EQ(colors, full.colors);  // weights present but not wanted
}

TEST_F(PlyFormat, HeaderRules) {
    // Zero vertices mean that no body follows, so these cases exercise the header alone.
    auto header = [](const std::string& comments) {
        return "ply\nformat binary_little_endian 1.0\n" + comments + "element vertex 0\nproperty float x\n"
               "property float y\nproperty float z\nend_header\n";
    };
    // Units come back as a number: 0 when no line names them, then 2 for millimeters, 4 for inches
    // and 5 for foot in these cases. A repeated units line is ignored after the first. Carriage
    // returns are stripped from each line, or neither the unit name nor the element names would
    // match.
    struct Case {
        const char* name;
        std::string bytes;
        int units;
        std::vector<std::string> textures;
    } cases[] = {
        {"no units", header(""), 0, {}},
        {"millimeters", header("comment Physical units: millimeters\n"), 2, {}},
        {"first units line wins", header("comment Physical units: foot\ncomment Physical units: meters\n"), 5, {}},
        {"texture name with a space keeps its last word", header("comment TextureFile my skin.png\n"), 0,
         {"skin.png"}},
        {"carriage returns", "ply\r\nformat binary_little_endian 1.0\r\ncomment Physical units: inches\r\n"
                             "element vertex 0\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\nend_header\n", 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlyArrays a = readAll(c.bytes);
        EXPECT_EQ(a.units, c.units);
        EXPECT_EQ(a.textureFiles, c.textures);
        EXPECT_TRUE(a.vertices.empty());
    }
}

TEST_F(PlyFormat, MissingPropertiesWarnAndContradictionsAssert) {
    {
        // The capture lives in its own scope, so it ends before the assertion cases below.
        testing::LogCapture log;
        const PlyArrays a = readAll(
            "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
            "property float z\nend_header\n" + std::string(12, '\0'));
        EXPECT_EQ(a.vertices.size(), 1u);
        // The reader was asked for all arrays, and each one the file lacks costs a single warning.
        // The load still succeeds with the vertex it found.
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Error: normals doesn't exist in mesh file."), 1);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Error: faces doesn't exist in mesh file."), 1);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Error: vertices colors doesn't exist in mesh file."), 1);
    }
    // Normals without positions are a contradiction and not just an absence, so this fails a check
    // where a missing array only warns.
    testing::expectCvAssert([] { readAll("ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float nx\n"
                                "property float ny\nproperty float nz\nend_header\n" + std::string(12, '\0')); },
                   "plintor::loadModelFromBinPLY", "existVertices || !existVerticesNormals");
    // Here the file has UVs but no corner indices. The single zero byte is the count of an empty
    // UV list, so the body is complete and the missing indices are the only thing wrong.
    testing::expectCvAssert([] { readAll("ply\nformat binary_little_endian 1.0\nelement face 1\n"
                                "property list uchar float texcoord\nend_header\n" + std::string(1, '\0')); },
                   "plintor::loadModelFromBinPLY", "existFaces || !existUvMapping");
}

TEST_F(PlyFormat, RefusesTruncatedAndCorruptedFilesWithoutTouchingOutputs) {
    const PlyArrays full = fullSquare();
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("m.ply"), &full.vertices, &full.normals, &full.faces, &full.uv, "",
                                           nullptr, nullptr, nullptr, 1, false, nullptr, nullptr, nullptr,
                                           &full.texIndices));
    const std::string good = readBytes(path("m.ply"));
    // Eleven is the length of "end_header" with its newline, so this is the offset of the first
    // vertex byte.
    const std::size_t bodyStart = good.find("end_header\n") + 11;
    // Replaces the first match in a fresh copy, so one case never affects another. The searched
    // text has to occur in the good header, since replace throws when find comes back
    // empty-handed.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    std::string badIndex = good;
    // This file has no colours or weights, so a vertex takes 24 bytes and the faces start after 4
    // * 24. One more byte skips the corner count. Setting the low byte of the little-endian index
    // turns 0 into 4.
    badIndex[bodyStart + 4 * 24 + 1] = 4;  // first corner of face 0 -> vertex 4 of 4
    std::string negativeIndex = good;
    // All four bytes set to 0xff give -1 as a signed int, which tests the lower bound of the index
    // check.
    std::memset(&negativeIndex[bodyStart + 4 * 24 + 1], 0xff, 4);
    std::string shortTexcoords = good;
    // Offset 13 within the face is the UV count, after 1 byte of corner count and 12 bytes of
    // indices. It should be 6 for a triangle.
    shortTexcoords[bodyStart + 4 * 24 + 13] = 4;  // 4 floats for 3 corners
    // Counts are held against the bytes that remain before anything is sized by them, so a huge
    // number in the header or in a list ends in a message and not in a huge allocation. Each case
    // expects a fragment of its own message, which shows that the right check caught it.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "Empty PLY stream"},
        {"not a ply", "solid x\n", "first line"},
        {"ascii body", replaced("binary_little_endian", "ascii"), "format ascii"},
        {"big-endian body", replaced("binary_little_endian", "binary_big_endian"), "binary_big_endian"},
        {"no end_header", good.substr(0, bodyStart - 11), "no end_header"},
        {"huge vertex count", replaced("element vertex 4", "element vertex 4000000000000"), "bytes are left"},
        {"huge face count", replaced("element face 2", "element face 99999999"), "bytes are left"},
        {"negative count", replaced("element vertex 4", "element vertex -4"), "valid count"},
        {"count with trailing text", replaced("element vertex 4", "element vertex 4x"), "valid count"},
        {"unknown type", replaced("property float x", "property quad x"), "unknown type"},
        {"property without element", "ply\nformat binary_little_endian 1.0\nproperty float x\nend_header\n",
         "before any element"},
        {"vertex index beyond the vertices", badIndex, "outside the 4 vertices"},
        {"negative vertex index", negativeIndex, "vertex index -1"},
        {"texcoord count differs from the corners", shortTexcoords, "4 texture coordinates for 3 corners"},
        {"x of another type", replaced("property float x", "property double x"), "must be float"},
        {"huge face list count", hugeFaceListPly(), "declares 2147483647 corners, more than the 12 bytes left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vertex already in the array is a marker. It must survive the failed read, so the
        // reader may assign its outputs only once the whole input has been accepted.
        std::vector<cv::Point3f> vertices{{7.f, 7.f, 7.f}};
        std::vector<Face> faces;
        const std::string message = checkMessage([&] {
            std::istringstream in(c.bytes);
            plintor::loadModelFromBinPLY(in, &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(vertices.size(), 1u);
        EXPECT_TRUE(faces.empty());
    }
    // Elements without properties hold no bytes, whatever their count.
    const PlyArrays empty = readAll("ply\nformat binary_little_endian 1.0\nelement face 999999999999\n"
                                    "element other 999999999999\nelement vertex 999999999999\nend_header\n");
    EXPECT_TRUE(empty.faces.empty());
    // Every cut inside the body is refused.
    for (std::size_t cut = bodyStart; cut < good.size(); ++cut) {
        const std::string message = checkMessage([&] { readAll(good.substr(0, cut)); });
        // The message must begin with this text, so a cut that was accepted, or one that failed in
        // some other way, is reported with its position.
        EXPECT_EQ(message.rfind("Check failed: ", 0), 0u) << "cut at " << cut << ": " << message;
    }
}

TEST_F(PlyFormat, UnreadableFilesAreErrors) {
    testing::LogCapture log;
    std::vector<cv::Point3f> vertices{{1.f, 1.f, 1.f}};
    // A missing file is logged and the call returns with the arrays as they were. Undecipherable
    // content, below, fails a check instead.
    loadModelFromPLY(path("missing.ply"), &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, false);
    EXPECT_EQ(vertices.size(), 1u);
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Error: can't load mesh from " + path("missing.ply")), 1);

    // Thirty-two bytes are two whole cipher blocks, so the length alone gives no reason to refuse
    // the file.
    writeBytes(path("junk.ply"), std::string(32, 'x'));
    EXPECT_NE(checkMessage([&] {
                  loadModelFromPLY(path("junk.ply"), &vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, true);
              }).find("Cannot decipher"),
              std::string::npos);
}

TEST_F(PlyFormat, WriterRefusesWhatTheFormatCannotHold) {
    const PlyArrays full = fullSquare();
    const std::vector<cv::Point3f> twoNormals(2);
    // Corner counts are stored in one unsigned byte, so 255 is the most a face can have. All the
    // corners use vertex 0, which is valid, so the count is the only thing wrong.
    const std::vector<Face> bigFace{Face(256, 0)};
    const std::vector<Face> farIndex{{0, 1, 9}};
    // There is one entry per face, as required, but each entry has one point where the triangle
    // has three corners.
    const std::vector<std::vector<cv::Point2d>> shortUv{{{0, 0}}, {{0, 0}}};
    testing::expectCvAssert([&] { plintor::saveModelToBinPLY(path("a.ply"), &full.vertices, &twoNormals, nullptr, nullptr, "",
                                                    nullptr, nullptr, nullptr, 1, false); },
                   "plintor::saveModelToBinPLY", "!saveVerticesNormals || (vertices->size() == verticesNormals->size())");
    testing::expectCvAssert([&] { plintor::saveModelToBinPLY(path("a.ply"), nullptr, &full.normals, nullptr, nullptr, "",
                                                    nullptr, nullptr, nullptr, 1, false); },
                   "plintor::saveModelToBinPLY", "saveVertices || !saveVerticesNormals");
    testing::expectCvAssert([&] { plintor::saveModelToBinPLY(path("a.ply"), &full.vertices, nullptr, nullptr, &full.uv, "",
                                                    nullptr, nullptr, nullptr, 1, false); },
                   "plintor::saveModelToBinPLY", "saveFaces || !saveUvMapping");
    testing::expectCvAssert([&] { plintor::saveModelToBinPLY(path("a.ply"), &full.vertices, nullptr, &full.faces, &shortUv, "",
                                                    nullptr, nullptr, nullptr, 1, false); },
                   "plintor::saveModelToBinPLY", "(*faces)[i].size() == (*uvMapping)[i].size()");
    EXPECT_NE(checkMessage([&] { plintor::saveModelToBinPLY(path("a.ply"), &full.vertices, nullptr, &bigFace,
                                                              nullptr, "", nullptr, nullptr, nullptr, 1, false); })
                  .find("more corners"),
              std::string::npos);
    EXPECT_NE(checkMessage([&] { plintor::saveModelToBinPLY(path("a.ply"), &full.vertices, nullptr, &farIndex,
                                                              nullptr, "", nullptr, nullptr, nullptr, 1, false); })
                  .find("vertex index 9"),
              std::string::npos);
    // All the saves above target this name, so its absence shows that the arrays are checked
    // before the file is created.
    EXPECT_FALSE(doesFileExist(path("a.ply")));
}

TEST_F(PlyFormat, TextureImageIsWrittenToTheGivenPath) {
    const PlyArrays full = fullSquare();
    // The writer does not create the texture's folder, as the failing save at the end of this test
    // shows, so it has to exist beforehand.
    createDirectories(path("tex"));
    const cv::Mat image(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("m.ply"), &full.vertices, nullptr, &full.faces, &full.uv,
                                           path("tex/model.png"), &image, nullptr, nullptr, 1, false));
    // The image goes to the full path given, but the header keeps just the file name.
    EXPECT_NE(readBytes(path("m.ply")).find("comment TextureFile model.png\n"), std::string::npos);
    EXPECT_EQ(cv::imread(path("tex/model.png")).size(), image.size());

    // A texture that cannot be written fails the save, and the mesh that names it goes too.
    EXPECT_FALSE(plintor::saveModelToBinPLY(path("n.ply"), &full.vertices, nullptr, &full.faces, &full.uv,
                                            path("missing/model.png"), &image, nullptr, nullptr, 1, false));
    EXPECT_FALSE(doesFileExist(path("n.ply")));
}

TEST_F(PlyFormat, TextureNamesFromTheFileStayInItsFolder) {
    writeBytes(path("t.png"), "");
    const cv::Mat image(3, 5, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    cv::imwrite(path("skin.png"), image);
    cv::Mat texture;
    std::string texturePath;
    // The mesh file itself is never written in this test. Its path only supplies the folder in
    // which the texture is looked up.
    loadMeshTexture(path("m.ply"), "skin.png", &texture, &texturePath);
    // The fourth channel must survive loading, which a default three-channel read of the image
    // would drop.
    EXPECT_EQ(texture.type(), CV_8UC4);
    EXPECT_EQ(texturePath, path("skin.png"));
    // The names cover a step up at the start, a rooted path, and a step up hidden behind a
    // subfolder, so looking at the first characters alone would not be enough.
    for (const char* name : {"../skin.png", "/etc/passwd", "a/../../b.png"}) {
        // Cleared on each pass, because the path left by the successful load above would otherwise
        // hide whether the call had set it.
        texturePath.clear();
        loadMeshTexture(path("m.ply"), name, &texture, &texturePath);
        EXPECT_TRUE(texturePath.empty()) << name;
    }
}

TEST_F(PlyFormat, AssimpImportsOurFiles) {
    if (!testing::haveCommand("assimp")) GTEST_SKIP() << "assimp not installed";
    const PlyArrays full = fullSquare();
    ASSERT_TRUE(plintor::saveModelToBinPLY(path("m.ply"), &full.vertices, &full.normals, &full.faces, &full.uv, "",
                                           nullptr, nullptr, nullptr, 1, false, &full.colors));
    const testing::AssimpCounts counts = testing::assimpCounts(path("m.ply"));
    EXPECT_EQ(counts.faces, 2);
    // The importer may duplicate vertices, so the count may exceed the four that were written but
    // not fall below it.
    EXPECT_GE(counts.vertices, 4);
}

}  // namespace
}  // namespace velkora
