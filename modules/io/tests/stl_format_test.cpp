/*
 * Checks reading and writing of binary STL against bytes built by hand: an 80-byte header, a
 * 4-byte count and 50 bytes per triangle. Each triangle is stored with its own three corners, so
 * shared vertices come back repeated, and normals count per face. Malformed content and bad arrays
 * raise a failure whose message the tests inspect, while a missing file only leaves a log line.
 */
#include "velkora/io/stl_format.h"

#include <cstring>

#include <gtest/gtest.h>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::readBytes;
using testing::writeBytes;

class StlFormat : public testing::ScratchDir {};

struct StlArrays {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<Face> faces;
};

StlArrays load(const std::string& file) {
    StlArrays a;
    loadModelFromBinSTL(file, &a.vertices, &a.normals, &a.faces);
    return a;
}

// Copies the bytes in the machine's own order, which equals the little-endian order of STL on a
// little-endian machine.
std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(&s[0], &v, 4);
    return s;
}

// Header, count and `records` records of zero floats.
std::string stlBytes(const std::string& header, std::uint32_t count, std::size_t records) {
    std::string bytes = header;
    // A short header is padded and a longer one cut, so the count starts at offset 80 either way.
    bytes.resize(80, '\0');
    return bytes + u32(count) + std::string(50 * records, '\0');
}

TEST_F(StlFormat, TwoTrianglesRoundTripAsSixVertices) {
    const std::vector<cv::Point3f> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const std::vector<Face> faces = {{0, 1, 2}, {0, 2, 3}};
    plintor::saveModelToBinSTL(path("sq.stl"), &vertices, nullptr, &faces);

    const std::string bytes = readBytes(path("sq.stl"));
    ASSERT_EQ(bytes.size(), 184u);
    std::string header = "Created by Velkora";
    header.resize(80, '\0');
    EXPECT_EQ(bytes.substr(0, 80), header);
    EXPECT_EQ(bytes.substr(80, 4), u32(2));
    // The first record starts at 84 and its twelve floats take 48 bytes, so its two attribute
    // bytes are at 132.
    EXPECT_EQ(bytes.substr(132, 2), std::string(2, '\0'));

    const StlArrays a = load(path("sq.stl"));
    // Vertices 0 and 2 of the square belong to both faces and come back twice, because the reader
    // does not merge equal positions.
    EXPECT_EQ(a.vertices, (std::vector<cv::Point3f>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(a.faces, (std::vector<Face>{{0, 1, 2}, {3, 4, 5}}));
    EXPECT_EQ(a.normals, (std::vector<cv::Point3f>{{0, 0, 1}, {0, 0, 1}}));
}

TEST_F(StlFormat, WrittenNormalsAreUnnormalisedOrGivenOnes) {
    struct Case {
        std::vector<cv::Point3f> vertices;
        const std::vector<cv::Point3f>* normals;
        cv::Point3f expected;
    };
    const std::vector<cv::Point3f> given = {{0.5f, -1, 2}};
    // Without given normals the plain cross product of two edges is stored: (2, 0, 0) and (0, 2,
    // 0) give (0, 0, 4). A given normal is written as it stands, even if it is neither of unit
    // length nor perpendicular to the face.
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, nullptr, {0, 0, 1}},
        {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, nullptr, {0, 0, 4}},
        {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, &given, {0.5f, -1, 2}},
    };
    const std::vector<Face> faces = {{0, 1, 2}};
    for (const Case& c : cases) {
        plintor::saveModelToBinSTL(path("t.stl"), &c.vertices, c.normals, &faces);
        EXPECT_EQ(load(path("t.stl")).normals, (std::vector<cv::Point3f>{c.expected}));
    }
}

TEST_F(StlFormat, EmptyFileOfZeroTrianglesGivesEmptyOutputs) {
    writeBytes(path("empty.stl"), stlBytes("", 0, 0));
    StlArrays a;
    // Filled beforehand to show that a successful read replaces the old contents, even when the
    // file holds no triangles.
    a.vertices = {{1, 2, 3}};
    a.faces = {{0, 0, 0}};
    loadModelFromBinSTL(path("empty.stl"), &a.vertices, &a.normals, &a.faces);
    EXPECT_TRUE(a.vertices.empty());
    EXPECT_TRUE(a.faces.empty());
    EXPECT_TRUE(a.normals.empty());
}

TEST_F(StlFormat, BinaryHeaderStartingWithSolidIsRead) {
    // Text STL starts with "solid" too, so that word alone must not get a file refused. The size
    // here fits one binary record: 84 + 50 = 134 bytes.
    writeBytes(path("solid.stl"), stlBytes("solid but binary", 1, 1));
    EXPECT_EQ(load(path("solid.stl")).faces.size(), 1u);
}

TEST_F(StlFormat, MalformedFilesAreRefusedWithOutputsUntouched) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::string text =
        "solid cube\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
        "   vertex 0 1 0\n  endloop\n endfacet\nendsolid cube\n";
    // The cut record leaves 36 of its 50 bytes after the first 84. For the huge count, 84 + 50 *
    // 4294967295 would wrap to 34 in 32 bits, less than the 134 bytes of the file, so the size
    // check needs wider arithmetic. The short text is below 84 bytes but must still be reported as
    // text.
    const Case cases[] = {
        {"empty", "", "shorter than its header"},
        {"header only", std::string(80, 'x'), "shorter than its header"},
        {"one record missing", stlBytes("", 2, 1), "fewer than its 2 triangles"},
        {"record cut short", stlBytes("", 1, 1).substr(0, 120), "fewer than its 1 triangles"},
        {"huge count", stlBytes("", 0xFFFFFFFFu, 1), "fewer than its 4294967295 triangles"},
        {"text STL", text, "text STL"},
        {"short text STL", "solid x\n", "text STL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("bad.stl"), c.bytes);
        StlArrays a;
        // This old vertex must survive, so the reader has to finish its checks before it touches
        // the outputs.
        a.vertices = {{7, 7, 7}};
        const std::string message =
            checkMessage([&] { loadModelFromBinSTL(path("bad.stl"), &a.vertices, &a.normals, &a.faces); });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(a.vertices, (std::vector<cv::Point3f>{{7, 7, 7}}));
        EXPECT_TRUE(a.faces.empty());
    }
}

TEST_F(StlFormat, MissingFileIsAnInfoWithOutputsUntouched) {
    testing::LogCapture log;
    StlArrays a;
    a.vertices = {{7, 7, 7}};
    loadModelFromBinSTL(path("none.stl"), &a.vertices, &a.normals, &a.faces);
    // A missing file is not treated as an empty mesh, which would have cleared the vertices.
    EXPECT_EQ(a.vertices, (std::vector<cv::Point3f>{{7, 7, 7}}));
    EXPECT_EQ(log.count(google::GLOG_INFO, "Error: can't load mesh from " + path("none.stl")), 1);
}

TEST_F(StlFormat, WriterRefusesBadArraysBeforeWriting) {
    const std::vector<cv::Point3f> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<Face> faces = {{0, 1, 2}};
    testing::expectCvAssert([&] { plintor::saveModelToBinSTL(path("a.stl"), nullptr, nullptr, &faces); },
                            "plintor::saveModelToBinSTL", "saveVertices");
    testing::expectCvAssert([&] { plintor::saveModelToBinSTL(path("a.stl"), &vertices, nullptr, nullptr); },
                            "plintor::saveModelToBinSTL", "saveFaces");

    const std::vector<cv::Point3f> oneNormal = {{0, 0, 1}};
    const std::vector<Face> quad = {{0, 1, 3, 2}};
    const std::vector<Face> outside = {{0, 1, 4}};
    const std::vector<Face> twoFaces = {{0, 1, 2}, {1, 3, 2}};
    struct Case {
        const char* name;
        const std::vector<Face>* faces;
        const std::vector<cv::Point3f>* normals;
    };
    // Four vertices allow the indices 0 to 3, so 4 is the first one outside. The quad is also
    // tried with a normal supplied, since its corner count must be refused even when no normal has
    // to be computed.
    const Case cases[] = {{"quad", &quad, nullptr},
                          {"quad with normal", &quad, &oneNormal},
                          {"index outside", &outside, nullptr},
                          {"normal count", &twoFaces, &oneNormal}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(checkMessage([&] { plintor::saveModelToBinSTL(path("b.stl"), &vertices, c.normals, c.faces); }),
                  "");
        // The arrays must be checked before the file is opened, or a refused save would leave a
        // partial file behind.
        EXPECT_FALSE(doesFileExist(path("b.stl")));
    }
}

TEST_F(StlFormat, AssimpImportsWhatWeWrite) {
    if (!testing::haveCommand("assimp")) GTEST_SKIP() << "assimp not installed";
    const ModelData m = testing::squareModel();
    plintor::saveModelToBinSTL(path("sq.stl"), &m.vertices, nullptr, &m.faces);
    const testing::AssimpCounts counts = testing::assimpCounts(path("sq.stl"));
    EXPECT_EQ(counts.faces, 2);
    // Three separate corners for each of the two faces, as in the round trip.
    EXPECT_EQ(counts.vertices, 6);
}

}  // namespace
}  // namespace velkora
