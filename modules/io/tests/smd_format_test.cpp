/*
 * Writes small SMD text files into a scratch directory, loads them and compares the arrays, the
 * returned flag and the logged messages. The string builders nest: corner() makes one vertex line,
 * triangle() a group of four lines, and smd() joins nodes, a fixed skeleton and the triangles.
 * Tests that look at messages create the log capture before the load, so that it sees what the
 * reader logs.
 */
#include "velkora/io/smd_format.h"

#include <array>
#include <sstream>

#include <gtest/gtest.h>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

using testing::writeBytes;

class SmdFormat : public testing::ScratchDir {};

// The normals and bones.links run parallel to vertices, while uv and materials.faceMaterials have
// one entry per face.
struct SmdArrays {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    SmdMaterials materials;
    BonesData bones;
    std::string skeleton;
    bool whole = false;  // what the reader returned
};

// The arrays start empty, so vertex indices in the result begin at 0. With withBones false the
// reader gets a null bones pointer.
SmdArrays load(const std::string& file, bool withBones = true) {
    SmdArrays a;
    a.whole = plintor::loadModelFromSMD(file, &a.vertices, &a.normals, &a.faces, &a.uv, &a.materials,
                                        withBones ? &a.bones : nullptr, &a.skeleton);
    return a;
}

// Bone 1 has to exist because the default links "1 1 1" mean one link, to bone 1, with weight 1. A
// file with bone 0 alone needs other links to load.
const std::string kNodes = "nodes\n0 \"root\" -1\n1 \"arm\" 0\nend\n";
const std::string kSkeleton = "skeleton\ntime 0\n0 0 0 0 0 0 0\nend\n";

// The nodes text brings its own "end" line; the triangles text has one only where the test adds
// it.
std::string smd(const std::string& nodes, const std::string& triangles) {
    return "version 1\n" + nodes + kSkeleton + "triangles\n" + triangles;
}

// One vertex line: parent bone, position, normal, uv and links.
std::string corner(const cv::Point3f& p, const cv::Point3f& n, float u, float v, const std::string& links = "1 1 1") {
    std::ostringstream out;
    // With single-digit arguments the nine fields and the space after each take 18 characters, the
    // number that linksOfLine() subtracts. Longer numbers would make its line width wrong.
    out << "0 " << p.x << " " << p.y << " " << p.z << " " << n.x << " " << n.y << " " << n.z << " " << u << " " << v
        << " " << links << "\n";
    return out.str();
}

std::string triangle(const std::string& material, const std::string& a, const std::string& b, const std::string& c) {
    return material + "\n" + a + b + c;
}

// `text` followed by spaces up to `width` characters.
std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

// The links "1 1 1" padded so that the vertex line of corner() is `width` characters long.
std::string linksOfLine(std::size_t width) { return padded("1 1 1", width - 18); }

// The three positions differ, so one triangle gives three vertices, and repeating it adds a face
// but no vertices.
std::string simpleTriangle(const std::string& links = "1 1 1") {
    return triangle("skin", corner({0, 0, 0}, {0, 0, 1}, 0, 0, links), corner({1, 0, 0}, {0, 0, 1}, 1, 0, links),
                    corner({0, 1, 0}, {0, 0, 1}, 0, 1, links));
}

TEST_F(SmdFormat, CubeSharesItsEightCornersAndKeepsFirstNormals) {
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    // The bits of the corner number are the coordinates: 6 is binary 110, so x is 0 and y and z
    // are 1.
    auto position = [](int i) { return cv::Point3f(float(i & 1), float(i >> 1 & 1), float(i >> 2 & 1)); };
    std::string triangles;
    int serial = 0;
    for (const auto& q : quads)
        for (const auto& t : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
            const cv::Point3f n(0, 0, float(serial++));  // tells the occurrences apart
            // Here serial is already incremented, so the first triangle has normal z 0 and "wood",
            // the second z 1 and "metal", and so on in turn.
            triangles += triangle(serial % 2 ? "wood" : "metal", corner(position(t[0]), n, 0.25f, 0.75f),
                                  corner(position(t[1]), n, 0.5f, 0.75f), corner(position(t[2]), n, 0.5f, 1));
        }
    writeBytes(path("cube.smd"), smd(kNodes, triangles + "end\n"));

    const SmdArrays a = load(path("cube.smd"));
    ASSERT_EQ(a.vertices.size(), 8u);
    ASSERT_EQ(a.faces.size(), 12u);
    // Vertices are numbered by first appearance. The first quad gives the triangles 0 1 3 and 0 3
    // 2, so corner 3 becomes vertex 2 and corner 2 becomes vertex 3.
    EXPECT_EQ(a.faces[0], (Face{0, 1, 2}));
    EXPECT_EQ(a.faces[1], (Face{0, 2, 3}));
    EXPECT_EQ(a.normals[0], cv::Point3f(0, 0, 0));
    EXPECT_EQ(a.normals[3], cv::Point3f(0, 0, 1));
    EXPECT_EQ(a.vertices[4], position(4));
    EXPECT_EQ(a.normals[4], cv::Point3f(0, 0, 2));  // first seen in the third triangle
    EXPECT_EQ(a.uv[0], (std::vector<cv::Point2d>{{0.25, 0.75}, {0.5, 0.75}, {0.5, 1}}));
    EXPECT_EQ(a.materials.names, (std::vector<std::string>{"wood", "metal"}));
    EXPECT_EQ(a.materials.faceMaterials.size(), 12u);
    EXPECT_EQ(a.materials.faceMaterials[1], 1);
    EXPECT_EQ(a.bones.links.size(), 8u);
    // The skeleton text keeps its opening and closing lines and comes back with CR LF line ends,
    // though the file has plain newlines.
    EXPECT_EQ(a.skeleton, "skeleton\r\ntime 0\r\n0 0 0 0 0 0 0\r\nend\r\n");
}

TEST_F(SmdFormat, ImplicitBoneIsDroppedAndLaterIdsShifted) {
    // Dropping bone 0 turns ids 1 and 2 into 0 and 1. Parents shift as well: "hip" loses its
    // parent and gets -1, and "knee" goes from parent 1 to 0.
    const std::string nodes = "nodes\n0 \"blender_implicit\" -1\n1 \"hip\" 0\n2 \"knee\" 1\nend\n";
    // Two links, bone 1 with weight 0.25 and bone 2 with 0.75. The vertex lines still name the
    // dropped bone 0 as their parent, which must not stop the reading.
    const std::string links = "2 1 0.25 2 0.75";
    writeBytes(path("b.smd"), smd(nodes, simpleTriangle(links) + "end\n"));
    testing::LogCapture log;
    const SmdArrays a = load(path("b.smd"));
    ASSERT_EQ(a.bones.nodes.size(), 2u);
    EXPECT_EQ(a.bones.nodes.at(0).name, "\"hip\"");
    EXPECT_EQ(a.bones.nodes.at(0).parent, -1);
    EXPECT_EQ(a.bones.nodes.at(1).name, "\"knee\"");
    EXPECT_EQ(a.bones.nodes.at(1).parent, 0);
    ASSERT_EQ(a.bones.links.size(), 3u);
    ASSERT_EQ(a.bones.links[0].size(), 2u);
    // Joints must shift together with the nodes; an unshifted 2 would point past the two bones
    // that are left.
    EXPECT_EQ(a.bones.links[0][0].joint, 0);
    EXPECT_EQ(a.bones.links[0][1].joint, 1);
    EXPECT_FLOAT_EQ(a.bones.links[0][1].weight, 0.75f);
    EXPECT_EQ(log.count(google::GLOG_WARNING,
                        "plintor::loadModelFromSMD bone: 0 \"blender_implicit\" -1 detected! "
                        "Remove it!"),
              1);
}

TEST_F(SmdFormat, LayoutVariantsThatAreRead) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t faces;
    };
    // The 1023-character lines are the longest that are accepted, not counting the newline; the
    // error test has the same lines one character longer. The bone line case declares bone 0
    // alone, so its vertices use the links "0", a count of zero.
    const Case cases[] = {
        {"no closing end", smd(kNodes, simpleTriangle() + simpleTriangle()), 2},
        {"comment between corners",
         smd(kNodes, "skin\n" + corner({0, 0, 0}, {0, 0, 1}, 0, 0) + "  // note\n" +
                         corner({1, 0, 0}, {0, 0, 1}, 1, 0) + corner({0, 1, 0}, {0, 0, 1}, 0, 1) + "end\n"),
         1},
        {"carriage returns",
         "version 1\r\nnodes\r\n0 root -1\r\n1 arm 0\r\nend\r\nskeleton\r\nend\r\ntriangles\r\n" + simpleTriangle() +
             "end\r\n",
         1},
        {"vertex lines of 1023 characters", smd(kNodes, simpleTriangle(linksOfLine(1023))), 1},
        {"bone line of 1023 characters", smd("nodes\n" + padded("0 \"root\" -1", 1023) + "\nend\n", simpleTriangle("0")),
         1},
        {"empty triangles", smd(kNodes, "end\n"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("v.smd"), c.text);
        testing::LogCapture log;
        const SmdArrays a = load(path("v.smd"));
        EXPECT_TRUE(a.whole);
        EXPECT_EQ(a.faces.size(), c.faces);
        // Repeated triangles share their vertices, so two faces still give 3 vertices, and no
        // faces give 0.
        EXPECT_EQ(a.vertices.size(), 3 * std::min<std::size_t>(c.faces, 1));
        for (const auto& line : log.lines()) EXPECT_NE(line.severity, google::GLOG_ERROR) << line.text;
    }
}

TEST_F(SmdFormat, MalformedNodesAreIgnoredWithoutBonesOutput) {
    // The first line has no numeric id and the second no name or parent. Faults of this kind end
    // the reading when bones are asked for, but here the mesh must still load. The links "0" keep
    // the vertices from naming a bone.
    writeBytes(path("n.smd"), smd("nodes\nbroken\n7\nend\n", simpleTriangle("0")));
    testing::LogCapture log;
    const SmdArrays a = load(path("n.smd"), false);
    EXPECT_EQ(a.faces.size(), 1u);
    for (const auto& line : log.lines()) EXPECT_NE(line.severity, google::GLOG_ERROR) << line.text;
}

TEST_F(SmdFormat, FormatErrorsEndTheReadingAndKeepWhatCameBefore) {
    // Standing before a broken triangle, this complete one shows that earlier faces are kept. The
    // expected face count is therefore 1 for faults among the triangles and 0 for faults in an
    // earlier section.
    const std::string good = simpleTriangle();
    const std::string p = "0 0 0 0 0 0 1 ";  // parent bone, position and normal
    struct Case {
        const char* name;
        std::string text;
        const char* message;
        std::size_t faces;
    };
    // Reading stops at the first fault, so one message is expected per file. In the cycle case
    // bone 1 names parent 2, which is declared after it, and the message is about ancestry, not
    // about a parent that is not a bone: parents have to be judged with the later bones known. For
    // the missing link bone, a count of 2 is followed by only one pair.
    const Case cases[] = {
        {"empty file", "", " incorrect format, header section not found, aborting...", 0},
        {"no nodes", "version 1\nbones\n", " incorrect format, 'nodes' section not found, aborting...", 0},
        {"no skeleton", "version 1\nnodes\nend\ntriangles\n",
         " incorrect format, 'skeleton' section not found, aborting...", 0},
        {"no triangles", "version 1\nnodes\nend\nskeleton\nend\n",
         " incorrect format, 'triangles' section not found, aborting...", 0},
        {"bone id not a number", smd("nodes\nx \"a\" -1\nend\n", good),
         " incorrect format, could not read bone id, aborting...", 0},
        {"bone id beyond 32 bits", smd("nodes\n99999999999 \"a\" -1\nend\n", good),
         " incorrect format, could not read bone id, aborting...", 0},
        {"bone without name", smd("nodes\n0\nend\n", good), " incorrect format, could not read bone name, aborting...",
         0},
        {"bone without parent", smd("nodes\n0 \"a\"\nend\n", good),
         " incorrect format, could not read parent bone, aborting...", 0},
        {"parent not a bone", smd("nodes\n0 \"a\" -1\n1 \"b\" 5\nend\n", good),
         " incorrect format, parent 5 of bone 1 is not a bone, aborting...", 0},
        {"bone its own parent", smd("nodes\n0 \"a\" 0\nend\n", good),
         " incorrect format, bone 0 is its own ancestor, aborting...", 0},
        {"cycle of parents", smd("nodes\n0 \"a\" -1\n1 \"b\" 2\n2 \"c\" 1\nend\n", good),
         " incorrect format, bone 1 is its own ancestor, aborting...", 0},
        {"file ends in a triangle", smd(kNodes, good + "skin\n" + corner({2, 2, 2}, {0, 0, 1}, 0, 0)),
         " could not read vertex, aborting...", 1},
        {"parent bone missing", smd(kNodes, good + "skin\n \n"),
         " incorrect format, could not read parent bone id, aborting...", 1},
        {"coordinate missing", smd(kNodes, good + "skin\n0 1 2\n"), " could not read coordinate, aborting...", 1},
        {"coordinate not finite", smd(kNodes, good + "skin\n0 nan 0 0 0 0 1 0 0 0 0\n"),
         " could not read coordinate, aborting...", 1},
        {"normal missing", smd(kNodes, good + "skin\n0 1 2 3 0 0\n"), " could not read normal, aborting...", 1},
        {"uv missing", smd(kNodes, good + "skin\n" + p + "0\n"), " could not read uv, aborting...", 1},
        {"link count missing", smd(kNodes, good + "skin\n" + p + "0 0\n"),
         " could not read num bone links, aborting...", 1},
        {"link count negative", smd(kNodes, good + "skin\n" + p + "0 0 -1\n"),
         " could not read num bone links, aborting...", 1},
        {"link bone missing", smd(kNodes, good + "skin\n" + p + "0 0 2 1 0.5\n"),
         " could not read link bone idx, aborting...", 1},
        {"weight missing", smd(kNodes, good + "skin\n" + p + "0 0 1 1\n"), " could not read bone weight, aborting...",
         1},
        {"link bone not a bone", smd(kNodes, good + "skin\n" + p + "0 0 1 9 1\n"),
         " incorrect format, link bone 9 is not a bone, aborting...", 1},
        {"vertex line of 1024 characters",
         smd(kNodes, good + "skin\n" + corner({2, 2, 2}, {0, 0, 1}, 0, 0, linksOfLine(1024))),
         " incorrect format, line longer than 1023 characters, aborting...", 1},
        {"bone line of 1024 characters", smd("nodes\n" + padded("0 \"root\" -1", 1024) + "\nend\n", good),
         " incorrect format, line longer than 1023 characters, aborting...", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("bad.smd"), c.text);
        testing::LogCapture log;
        const SmdArrays a = load(path("bad.smd"));
        EXPECT_FALSE(a.whole);
        EXPECT_EQ(log.count(google::GLOG_ERROR, std::string("plintor::loadModelFromSMD") + c.message), 1);
        EXPECT_EQ(a.faces.size(), c.faces);
        // A triangle that fails halfway must leave no entry in uv either, or uv and faces would no
        // longer match.
        EXPECT_EQ(a.uv.size(), c.faces);
    }
}

TEST_F(SmdFormat, FileCutInsideATriangleIsAFailure) {
    const std::string text = smd(kNodes, simpleTriangle() + simpleTriangle() + "end\n");
    // The 10 is the length of "triangles\n", so the first cut falls after the first material line.
    const std::size_t triangles = text.find("triangles\n") + 10;
    // Line by line through the two groups of four lines and the closing "end": only a
    // cut after a whole group reads as a whole file.
    std::size_t cut = triangles;
    for (int line = 1; line <= 9; ++line) {
        cut = text.find('\n', cut) + 1;
        SCOPED_TRACE("cut after line " + std::to_string(line) + " of the triangles");
        writeBytes(path("cut.smd"), text.substr(0, cut));
        const SmdArrays a = load(path("cut.smd"));
        EXPECT_EQ(a.whole, line % 4 == 0 || line == 9);
        EXPECT_EQ(a.faces.size(), static_cast<std::size_t>(line / 4));
    }
}

TEST_F(SmdFormat, ReadingAppendsToWhatTheArraysHold) {
    writeBytes(path("a.smd"), smd(kNodes, simpleTriangle() + "end\n"));
    // The vertex already present keeps index 0, so the corners from the file land at 1 to 3 and
    // the new face must be offset by one.
    std::vector<cv::Point3f> vertices = {{5, 5, 5}};
    std::vector<Face> faces = {{0, 0, 0}};
    plintor::loadModelFromSMD(path("a.smd"), &vertices, nullptr, &faces, nullptr);
    EXPECT_EQ(vertices.size(), 4u);
    EXPECT_EQ(faces, (std::vector<Face>{{0, 0, 0}, {1, 2, 3}}));
}

TEST_F(SmdFormat, MissingFileIsAnError) {
    testing::LogCapture log;
    const SmdArrays a = load(path("none.smd"));
    EXPECT_FALSE(a.whole);
    EXPECT_TRUE(a.vertices.empty());
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Can't load mesh from " + path("none.smd")), 1);
}

}  // namespace
}  // namespace velkora
