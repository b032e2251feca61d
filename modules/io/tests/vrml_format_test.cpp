/*
 * Runs the VRML writer and reader against real files in a scratch folder. Writer tests compare the
 * exact text lines or check that no file appears; reader tests feed hand-built text from vrmlText
 * through load, which gathers every output and the return value in one VrmlArrays. The reader's
 * contract that emerges is to keep what is usable, log an error for what it drops, and return
 * false if anything was wrong. LogCapture objects are created before the load whose messages they
 * count.
 */
#include "velkora/io/vrml_format.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/core/types.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::readBytes;
using testing::writeBytes;

class VrmlFormat : public testing::ScratchDir {};

struct VrmlArrays {
    std::vector<cv::Point3f> vertices;
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    cv::Mat texture;
    std::string texturePath;
    // Starts at -1 so that the missing-file test can tell that the reader left it alone.
    int units = -1;
    std::vector<cv::Vec4b> colors;
    bool whole = false;  // what the reader returned
};

// Starts from empty arrays on each call, so nothing seen in the result can be left over from an
// earlier file.
VrmlArrays load(const std::string& file) {
    VrmlArrays a;
    a.whole = loadModelFromVRML(file, &a.vertices, &a.faces, &a.uv, &a.texture, &a.texturePath, &a.units, &a.colors);
    return a;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final line without a line end still counts, and a line end at the very end of the text
    // adds no empty entry.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines after the first line that is exactly `after`, up to "]".
std::vector<std::string> listLines(const std::string& text, const std::string& after) {
    const std::vector<std::string> all = lines(text);
    std::vector<std::string> out;
    // The match is on the whole line. After "point" the opening "[" is on a line of its own and
    // becomes the first entry; after "color[" it belongs to the marker line and is left out.
    auto it = std::find(all.begin(), all.end(), after);
    if (it == all.end()) return out;
    for (++it; it != all.end() && *it != "]"; ++it) out.push_back(*it);
    return out;
}

// A file in the writer's layout around the given list bodies.
std::string vrmlText(const std::string& points, const std::string& coordIndex, const std::string& uvPoints = "",
                     const std::string& uvIndex = "") {
    std::string text =
        "#VRML V2.0 utf8\ngeometry IndexedFaceSet\n{\ncoord Coordinate\n{\npoint\n[\n" + points + "\n]\n}\n";
    // The UV blocks appear only when there are UV points; a uvIndex given without them is ignored.
    // They stand before coordIndex in the file.
    if (!uvPoints.empty())
        text +=
            "texCoord TextureCoordinate\n{\npoint\n[\n" + uvPoints + "\n]\n}\ntexCoordIndex\n[\n" + uvIndex + "\n]\n";
    return text + "coordIndex\n[\n" + coordIndex + "\n]\n}\n";
}

TEST_F(VrmlFormat, WritesListsFourPointsAndSixFacesALine) {
    std::vector<cv::Point3f> vertices;
    // Five points give one full line of four plus a remainder of one. The full line keeps its
    // trailing comma and space because a point follows, while the last point has no comma.
    for (int i = 0; i < 5; ++i) vertices.push_back({float(i), 0.5f, -1.f});
    // Seven faces make one line of six plus one. Every face is closed by -1 and a space, the last
    // one included.
    const std::vector<Face> faces(7, Face{0, 1, 2});
    saveModelToVRML(path("m.wrl"), &vertices, &faces, nullptr, "", nullptr, nullptr, UNITS_METERS, false);
    const std::string text = readBytes(path("m.wrl"));
    EXPECT_EQ(listLines(text, "point"),
              (std::vector<std::string>{"[", "0 0.5 -1, 1 0.5 -1, 2 0.5 -1, 3 0.5 -1, ", "4 0.5 -1"}));
    EXPECT_EQ(listLines(text, "coordIndex"),
              (std::vector<std::string>{"[", "0 1 2 -1 0 1 2 -1 0 1 2 -1 0 1 2 -1 0 1 2 -1 0 1 2 -1 ", "0 1 2 -1 "}));
}

TEST_F(VrmlFormat, RoundTripKeepsMeshUnitsUvAndTextureName) {
    const ModelData m = testing::squareModel();
    const cv::Mat image(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    const std::vector<std::string> comments = {"note"};
    saveModelToVRML(path("sq.wrl"), &m.vertices, &m.faces, &m.uvMapping, path("skin.png"), &image, &comments,
                    UNITS_METERS, false);
    const std::vector<std::string> written = lines(readBytes(path("sq.wrl")));
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written[0], "#VRML V2.0 utf8");
    EXPECT_EQ(written[1], "# Created by Velkora");
    EXPECT_EQ(written[2], "# Physical units: meters");
    EXPECT_EQ(written[3], "# note");
    // Only the file name goes into the url, although the writer was given the full path. The
    // reader puts the folder back, which the texturePath check below relies on.
    EXPECT_NE(std::find(written.begin(), written.end(), "texture ImageTexture { url \"skin.png\" }"), written.end());

    const VrmlArrays a = load(path("sq.wrl"));
    EXPECT_TRUE(a.whole);
    EXPECT_EQ(a.units, UNITS_METERS);
    EXPECT_EQ(a.vertices, m.vertices);
    EXPECT_EQ(a.faces, m.faces);
    EXPECT_EQ(a.texturePath, path("skin.png"));
    EXPECT_EQ(a.texture.size(), image.size());
    ASSERT_EQ(a.uv.size(), m.uvMapping.size());
    // UVs travel as decimal text and are compared within 1e-6, whereas vertices and faces have to
    // match exactly. The inner loop needs at least three corners in every list.
    for (std::size_t f = 0; f < a.uv.size(); ++f)
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(a.uv[f][c].x, m.uvMapping[f][c].x, 1e-6);
            EXPECT_NEAR(a.uv[f][c].y, m.uvMapping[f][c].y, 1e-6);
        }
}

TEST_F(VrmlFormat, ColoursAreWrittenInFloatsAndReadAsBytes) {
    const std::vector<cv::Point3f> vertices = {{0, 0, 0}};
    const std::vector<cv::Vec4b> colors = {{255, 128, 0, 255}};
    saveModelToVRML(path("c.wrl"), &vertices, nullptr, nullptr, "", nullptr, nullptr, UNITS_METERS, false, &colors);
    // Channels are divided by 255: 128 / 255 is written as 0.501960814, enough digits to come back
    // as 128. Alpha is not written, so the 255 that went in reads back as 0.
    EXPECT_EQ(listLines(readBytes(path("c.wrl")), "color["), (std::vector<std::string>{"1 0.501960814 0"}));
    EXPECT_EQ(load(path("c.wrl")).colors, (std::vector<cv::Vec4b>{{255, 128, 0, 0}}));
}

TEST_F(VrmlFormat, UvListsWithoutTextureNameWriteAnEmptyUrl) {
    const ModelData m = testing::squareModel();
    saveModelToVRML(path("u.wrl"), &m.vertices, &m.faces, &m.uvMapping, "", nullptr, nullptr, UNITS_METERS, false);
    const std::vector<std::string> written = lines(readBytes(path("u.wrl")));
    EXPECT_NE(std::find(written.begin(), written.end(), "texture ImageTexture { url \"\" }"), written.end());
}

TEST_F(VrmlFormat, WriterRefusesUvListsThatDoNotMatchTheFaces) {
    const ModelData m = testing::squareModel();
    // One mismatch in the number of lists and one in the number of corners: oneList has a list for
    // the first face only, and shortList lacks a corner in its second list.
    std::vector<std::vector<cv::Point2d>> oneList(1, m.uvMapping[0]);
    std::vector<std::vector<cv::Point2d>> shortList = m.uvMapping;
    shortList[1].pop_back();
    for (const auto* uv : {&oneList, &shortList}) {
        // The message itself is not compared. What counts is that the refusal comes before any
        // file is created, so the same path can serve all three attempts.
        checkMessage([&] {
            saveModelToVRML(path("bad.wrl"), &m.vertices, &m.faces, uv, "", nullptr, nullptr, UNITS_METERS, false);
        });
        EXPECT_FALSE(doesFileExist(path("bad.wrl")));
    }
    // UV lists without any faces are refused as well.
    checkMessage(
        [&] { saveModelToVRML(path("bad.wrl"), &m.vertices, nullptr, &m.uvMapping, "", nullptr, nullptr, 1, false); });
    EXPECT_FALSE(doesFileExist(path("bad.wrl")));
}

TEST_F(VrmlFormat, UnitsTakeTheFirstLineOrUnknown) {
    struct Case {
        const char* header;
        int units;
    };
    // The header goes in front of the "#VRML" line, so the units comment is found even there. With
    // two units lines the first wins: inches, not meters.
    const Case cases[] = {{"", UNITS_UNKNOWN},
                          {"# Physical units: millimeters\n", UNITS_MILLIMETERS},
                          {"# Physical units: inches\n# Physical units: meters\n", UNITS_INCHES}};
    for (const Case& c : cases) {
        writeBytes(path("u.wrl"), std::string(c.header) + vrmlText("0 0 0", "0 0 0 -1"));
        EXPECT_EQ(load(path("u.wrl")).units, c.units) << c.header;
    }
}

TEST_F(VrmlFormat, IndexListsAreSplitAtMinusOneAndChecked) {
    const std::string points = "0 0 0, 1 0 0, 1 1 0, 0 1 0";
    struct Case {
        const char* name;
        std::string coordIndex;
        std::vector<Face> faces;
        // Number of errors expected in the log, one for each rejected list.
        int errors;
    };
    // A bad index costs its whole list up to the next -1, and reading resumes after it. A tail
    // without -1 is accepted when it forms a face ("0 2 3") and is an error when it is too short
    // ("0 1"). 16777217 is 2^24 + 1, the first integer a 32-bit float cannot hold, and the twenty
    // nines exceed even 64 bits. In the last case each leading -1 closes an empty list, hence two
    // errors.
    const Case cases[] = {
        {"commas", "0, 1, 2, -1,", {{0, 1, 2}}, 0},
        {"quad and triangle", "0 1 2 3 -1 0 2 3 -1", {{0, 1, 2, 3}, {0, 2, 3}}, 0},
        {"last -1 missing", "0 1 2 -1\n0 2 3", {{0, 1, 2}, {0, 2, 3}}, 0},
        {"ten values", "0 1 2 -1 1 2 3 -1 0 1", {{0, 1, 2}, {1, 2, 3}}, 1},
        {"index past the vertices", "0 1 2 -1 0 1 4 -1", {{0, 1, 2}}, 1},
        {"index beyond 32-bit floats", "0 1 16777217 -1 0 1 2 -1", {{0, 1, 2}}, 1},
        {"fraction", "0 1.5 2 -1 0 1 2 -1", {{0, 1, 2}}, 1},
        {"below -1", "0 -2 2 -1 1 2 3 -1", {{1, 2, 3}}, 1},
        {"overflow", "0 99999999999999999999 2 -1 1 2 3 -1", {{1, 2, 3}}, 1},
        {"empty lists", "-1 -1 0 1 2 -1", {{0, 1, 2}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("f.wrl"), vrmlText(points, c.coordIndex));
        testing::LogCapture log;
        const VrmlArrays a = load(path("f.wrl"));
        EXPECT_EQ(a.faces, c.faces);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong VRML file!"), c.errors);
        // Any logged error makes the return value false, even though the good faces are still
        // delivered.
        EXPECT_EQ(a.whole, c.errors == 0);
    }
}

TEST_F(VrmlFormat, UvIndicesAreCheckedAgainstPointsAndFaces) {
    const std::string points = "0 0 0, 1 0 0, 1 1 0, 0 1 0";
    // Eight UV points, so valid indices are 0 to 7.
    const std::string uvPoints = "0 0 1 0 1 1 0 1 0.5 0.5 0.25 0.25 0.75 0.75 0.1 0.1";
    struct Case {
        const char* name;
        std::string coordIndex, uvIndex;
        std::size_t uvLists;
        int errors;
    };
    // Lists pair with faces by position. An index past the points spoils only its own corner and
    // keeps the list, but too few lists, or a list shorter than its face, discards the whole UV
    // mapping. When face "0 1 7" is dropped for its missing vertex, the first UV list goes with
    // it, so "3 4 5" stays paired with "0 2 3" and only one error is logged.
    const Case cases[] = {
        {"index 9 of 8 points", "0 1 2 -1", "0 1 9 -1", 1, 1},
        {"fewer lists than faces", "0 1 2 -1 0 2 3 -1", "0 1 2 -1", 0, 1},
        {"list shorter than its face", "0 1 2 -1", "0 1 -1", 0, 1},
        {"dropped face drops its list", "0 1 7 -1 0 2 3 -1", "0 1 2 -1 3 4 5 -1", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("uv.wrl"), vrmlText(points, c.coordIndex, uvPoints, c.uvIndex));
        testing::LogCapture log;
        const VrmlArrays a = load(path("uv.wrl"));
        EXPECT_EQ(a.uv.size(), c.uvLists);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong VRML file!"), c.errors);
        EXPECT_FALSE(a.whole);
    }
    writeBytes(path("uv.wrl"), vrmlText(points, "0 1 2 -1", uvPoints, "0 1 9 -1"));
    const VrmlArrays a = load(path("uv.wrl"));
    ASSERT_EQ(a.uv.size(), 1u);
    // The reader flips v to 1 - v: file points (0, 0) and (1, 0) come back as (0, 1) and (1, 1).
    // The bad index 9 yields (0, 1), the value that file point (0, 0) gives.
    EXPECT_EQ(a.uv[0], (std::vector<cv::Point2d>{{0, 1}, {1, 1}, {0, 1}}));
}

TEST_F(VrmlFormat, OddListsAreTruncatedWithAnError) {
    // Ten numbers make three points with the 5 left over. The leftover is dropped and the face
    // list that follows is still read.
    writeBytes(path("odd.wrl"), vrmlText("0 0 0, 1 0 0, 1 1 0, 5", "0 1 2 -1"));
    testing::LogCapture log;
    const VrmlArrays a = load(path("odd.wrl"));
    EXPECT_FALSE(a.whole);
    EXPECT_EQ(a.vertices.size(), 3u);
    EXPECT_EQ(a.faces, (std::vector<Face>{{0, 1, 2}}));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Wrong VRML file!"), 1);
}

TEST_F(VrmlFormat, FileCutShortIsAFailure) {
    const ModelData m = testing::squareModel();
    ASSERT_TRUE(saveModelToVRML(path("sq.wrl"), &m.vertices, &m.faces, &m.uvMapping, "", nullptr, nullptr,
                                UNITS_METERS, false));
    const std::string text = readBytes(path("sq.wrl"));
    // Every cut at a line end from the first node on, inside a list or between them, is refused;
    // only the whole file (its last line end aside) reads as whole.
    for (std::size_t cut = text.find("Transform {\n") + 11; cut != std::string::npos; cut = text.find('\n', cut + 1)) {
        const std::string part = text.substr(0, cut + 1);
        // Names the last line that was kept. The search starts at size - 2 to step over the line
        // end that closes the part.
        SCOPED_TRACE("cut after \"" + part.substr(part.rfind('\n', part.size() - 2) + 1));
        writeBytes(path("cut.wrl"), part);
        testing::LogCapture log;
        const VrmlArrays a = load(path("cut.wrl"));
        // True only for the final cut, where the part is the entire text.
        EXPECT_EQ(a.whole, part.size() == text.size());
        if (!a.whole) {
            EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Wrong VRML file! It ends "), 1) << log.all();
        }
    }
}

TEST_F(VrmlFormat, TextureNamesAreReadBetweenQuotesAndKeptInTheFolder) {
    cv::imwrite(path("skin.png"), cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(7)));
    // The texture line comes after the geometry here, and the face list is empty; the name is
    // still picked up.
    writeBytes(path("t.wrl"), vrmlText("0 0 0", "") + "texture ImageTexture { url \"skin.png\" }\n");
    VrmlArrays a = load(path("t.wrl"));
    EXPECT_EQ(a.texturePath, path("skin.png"));
    EXPECT_EQ(a.texture.rows, 2);

    // A name that leads out of the model's folder gives neither a path nor an image.
    writeBytes(path("t.wrl"), vrmlText("0 0 0", "") + "texture ImageTexture { url \"../skin.png\" }\n");
    a = load(path("t.wrl"));
    EXPECT_TRUE(a.texturePath.empty());
    EXPECT_TRUE(a.texture.empty());
}

TEST_F(VrmlFormat, MissingFileIsAnInfoWithOutputsUntouched) {
    testing::LogCapture log;
    VrmlArrays a;
    a.vertices = {{7, 7, 7}};
    // The texture, its path and the colours are not requested here, so those outputs are optional.
    EXPECT_FALSE(loadModelFromVRML(path("none.wrl"), &a.vertices, &a.faces, &a.uv, nullptr, nullptr, &a.units));
    EXPECT_EQ(a.vertices, (std::vector<cv::Point3f>{{7, 7, 7}}));
    EXPECT_EQ(a.units, -1);
    // A file that cannot be opened is logged as INFO, unlike a malformed one, which is an ERROR.
    EXPECT_EQ(log.count(google::GLOG_INFO, "Error: can't load mesh from " + path("none.wrl")), 1);
}

}  // namespace
}  // namespace velkora
