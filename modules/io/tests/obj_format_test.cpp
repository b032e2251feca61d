/*
 * Saves meshes as OBJ text with an MTL beside it, loads them back, and checks both directions in a
 * scratch folder. The writer tests compare file text, including the shift from 0-based to 1-based
 * indices and the flip of v to 1 - v, which the loader undoes. The refusal tests check that bad
 * arrays create no file and that a broken file leaves the output arrays empty. Texture lookup goes
 * from the OBJ to its material file to the image, and stays inside the folder of the mesh.
 */
#include "velkora/io/obj_format.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/log_capture.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::readBytes;
using testing::writeBytes;

class ObjFormat : public testing::ScratchDir {};

// Collects the loader's outputs so that a test can compare them after one call. Units start at -1,
// a value none of the tests expects, so a loader that left them unset would be noticed.
struct ObjArrays {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    cv::Mat texture;
    std::string texturePath;
    int units = -1;
};

// The loader's return value is dropped here, so the test for an unreadable file calls the loader
// directly.
ObjArrays load(const std::string& file) {
    ObjArrays a;
    loadModelFromOBJ(file, &a.vertices, &a.normals, &a.faces, &a.uv, &a.texture, &a.texturePath, &a.units);
    return a;
}

TEST_F(ObjFormat, WritesTheExactLayoutAndMaterials) {
    // The value 0.1f is not exactly 0.1. Written with ten significant digits it becomes
    // 0.1000000015, which is what the expected text holds.
    const std::vector<cv::Point3f> vertices = {{0.1f, 0.f, 1.f}, {1.f, -2.5f, 0.f}, {0.f, 1.f, 3.f}, {2.f, 2.f, 2.f}};
    const std::vector<cv::Point3f> normals = {{0.f, 0.f, 1.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, 1.f}};
    const std::vector<Face> faces = {{0, 1, 2}, {1, 3, 2}};
    const std::vector<std::vector<cv::Point2d>> uv = {{{0.0, 1.0}, {1.0, 1.0}, {0.5, 0.25}},
                                                       {{1.0, 1.0}, {1.0, 0.0}, {0.5, 0.25}}};
    const std::vector<std::string> comments = {"note"};
    // The texture path loses its folder in the material file, so "dir/skin.jpg" becomes "map_Kd
    // skin.jpg". No image is passed, so only the name is written.
    ASSERT_TRUE(plintor::saveModelToOBJ(path("model.obj"), &vertices, &normals, &faces, &uv, "dir/skin.jpg", nullptr,
                                        &comments, 1, false));
    // Texture points are written per corner just ahead of their face, without merging equal ones,
    // so two triangles give six. Their numbering runs on through the file: the second face {1, 3,
    // 2} becomes vertices 2, 4, 3 with texture points 4, 5, 6. The corner with v = 0.25 is written
    // as 0.75.
    EXPECT_EQ(readBytes(path("model.obj")),
              "# Created by Velkora\n"
              "# Physical units: meters\n"
              "# note\n"
              "# Vertices: 4\n"
              "# Faces: 2\n"
              "# Texture points: 6\n"
              "mtllib model.mtl\n"
              "v 0.1000000015 0 1\n"
              "v 1 -2.5 0\n"
              "v 0 1 3\n"
              "v 2 2 2\n"
              "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n"
              "usemtl material_0\n"
              "vt 0 0\nvt 1 0\nvt 0.5 0.75\n"
              "f 1/1 2/2 3/3\n"
              "vt 1 0\nvt 1 1\nvt 0.5 0.75\n"
              "f 2/4 4/5 3/6\n"
              "# End of File");
    const std::string block = "Ka 1.000000 0.000000 0.000000\nKd 1.000000 1.000000 1.000000\n"
                              "Ks 0.000000 0.000000 0.000000\nTr 0.000000\nillum 0\nNs 0.000000\n";
    EXPECT_EQ(readBytes(path("model.mtl")),
              "# Created by Velkora\n\nnewmtl material_0\n" + block + "map_Kd skin.jpg\n");
}

TEST_F(ObjFormat, MaterialsFollowTheTextureIndices) {
    const std::vector<cv::Point3f> vertices(3);
    // Four identical faces, so that the order and grouping of the material lines is all that
    // varies.
    const std::vector<Face> faces = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    // A usemtl line appears only when the index changes: faces 0 and 1 share one, face 2 starts
    // material_1, and the -1 of face 3 selects material_unknown.
    const std::vector<std::int32_t> indices = {0, 0, 1, -1};
    const std::vector<std::string> textures = {"a.png", "b.png"};
    ASSERT_TRUE(plintor::saveModelToOBJ(path("m.obj"), &vertices, nullptr, &faces, nullptr, "", nullptr, nullptr, 0,
                                        false, nullptr, nullptr, &textures, &indices));
    const std::string obj = readBytes(path("m.obj"));
    EXPECT_NE(obj.find("usemtl material_0\nf 1 2 3\nf 1 2 3\nusemtl material_1\nf 1 2 3\n"
                       "usemtl material_unknown\nf 1 2 3\n# End of File"),
              std::string::npos);
    const std::string mtl = readBytes(path("m.mtl"));
    EXPECT_NE(mtl.find("newmtl material_1\n"), std::string::npos);
    EXPECT_NE(mtl.find("map_Kd b.png\n"), std::string::npos);
    // Twelve characters cover "Ns 0.000000" and its newline. The test relies on the unknown
    // material being written last.
    EXPECT_EQ(mtl.substr(mtl.size() - 12), "Ns 0.000000\n");  // the unknown block has no map
    EXPECT_NE(mtl.find("newmtl material_unknown\n"), std::string::npos);
}

TEST_F(ObjFormat, WriterChecksComeBeforeAnyFile) {
    const std::vector<cv::Point3f> vertices(3);
    const std::vector<Face> faces = {{0, 1, 2}};
    // With three vertices the last valid index is 2, so 3 is the first one out of range.
    const std::vector<Face> farFace = {{0, 1, 3}};
    // One point for a face of three corners: the number of faces matches, and the corner count
    // does not.
    const std::vector<std::vector<cv::Point2d>> shortUv = {{{0, 0}}};
    const std::vector<std::int32_t> twoIndices = {0, 1};
    const std::vector<cv::Vec4b> colors(3);
    EXPECT_NE(checkMessage([&] { plintor::saveModelToOBJ(path("m.obj"), &vertices, nullptr, &faces, nullptr, "",
                                                           nullptr, nullptr, 0, false, &colors); })
                  .find("Not implemented yet!"),
              std::string::npos);
    // The array passed as normals is perfectly valid, but normals without vertices are refused.
    testing::expectCvAssert([&] { plintor::saveModelToOBJ(path("m.obj"), nullptr, &vertices, &faces, nullptr, "", nullptr,
                                                 nullptr, 0, false); },
                   "plintor::saveModelToOBJ", "saveVertices || !saveVerticesNormals");
    testing::expectCvAssert([&] { plintor::saveModelToOBJ(path("m.obj"), &vertices, nullptr, &faces, &shortUv, "", nullptr,
                                                 nullptr, 0, false); },
                   "plintor::saveModelToOBJ", "(*faces)[i].size() == (*uvMapping)[i].size()");
    EXPECT_NE(checkMessage([&] { plintor::saveModelToOBJ(path("m.obj"), &vertices, nullptr, &faces, nullptr, "",
                                                           nullptr, nullptr, 0, false, nullptr, nullptr, nullptr,
                                                           &twoIndices); })
                  .find("faces->size() == facesTextureIndices->size() (1 vs. 2)"),
              std::string::npos);
    EXPECT_NE(checkMessage([&] { plintor::saveModelToOBJ(path("m.obj"), &vertices, nullptr, &farFace, nullptr, "",
                                                           nullptr, nullptr, 0, false); })
                  .find("vertex index 3"),
              std::string::npos);
    // All the calls above name the same file, so its absence shows that each check ran before
    // anything was opened for writing.
    EXPECT_FALSE(doesFileExist(path("m.obj")));
    EXPECT_FALSE(doesFileExist(path("m.mtl")));
}

TEST_F(ObjFormat, ReadsEveryCornerForm) {
    // The second vertex carries a fourth value, which the loader accepts and drops. The texture
    // points are listed with v as the file has it, and the loader returns 1 - v.
    const std::string head = "# Physical units: centimetres\nv 0 0 0\nv 1 0 0 1\nv 0 1 0\nvt 0 1\nvt 1 1\nvt 0 0.25\n"
                             "vn 0 0 1\n";
    const std::vector<std::vector<cv::Point2d>> uv = {{{0, 0}, {1, 0}, {0, 0.75}}};
    // The forms cover a vertex alone, with texture, with texture and normal, and with a normal
    // alone. The last has repeated spaces and a trailing carriage return, which must not change
    // the result. Without a texture part in the face the UV list stays empty, although the file
    // lists vt lines.
    struct Case {
        const char* line;
        bool withUv;
    } cases[] = {{"f 1 2 3", false},          {"f 1/1 2/2 3/3", true},  {"f 1/1/1 2/2/1 3/3/1", true},
                 {"f 1//1 2//1 3//1", false}, {"f  1/1  2/2   3/3\r", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeBytes(path("m.obj"), head + c.line + "\n");
        const ObjArrays a = load(path("m.obj"));
        EXPECT_EQ(a.units, 3);
        EXPECT_EQ(a.vertices, (std::vector<cv::Point3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
        // Normals are returned as the file lists them, so one vn line gives one normal, not one
        // per vertex or corner.
        EXPECT_EQ(a.normals.size(), 1u);
        EXPECT_EQ(a.faces, (std::vector<Face>{{0, 1, 2}}));
        EXPECT_EQ(a.uv, c.withUv ? uv : std::vector<std::vector<cv::Point2d>>{});
    }
}

TEST_F(ObjFormat, FacesWithoutCoordinatesGetOnePerCornerToo) {
    // Every writer needs one UV point per corner of every face once the mesh has any.
    writeBytes(path("m.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0.5 0.25\nf 1 2 3 4\nf 1/1 2/1 3/1\n");
    const ObjArrays a = load(path("m.obj"));
    EXPECT_EQ(a.faces, (std::vector<Face>{{0, 1, 2, 3}, {0, 1, 2}}));
    // The filler points are plain (0, 0) and are not flipped, while the real point (0.5, 0.25)
    // comes back as (0.5, 0.75).
    EXPECT_EQ(a.uv, (std::vector<std::vector<cv::Point2d>>{std::vector<cv::Point2d>(4, {0, 0}),
                                                            std::vector<cv::Point2d>(3, {0.5, 0.75})}));
}

TEST_F(ObjFormat, RefusesBrokenLinesWithNothingAppended) {
    // Indices in the messages are the 1-based numbers of the file: with a single texture point,
    // "1/2" is reported as index 2. Negative indices, which OBJ allows as relative references, are
    // refused here. The last case has no final newline, and its cut line must still be parsed and
    // rejected.
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"vertex with two values", "v 1 2\n", "Wrong data format!"},
        {"normal with two values", "vn 1 2\n", "Wrong data format!"},
        {"texture point with three values", "vt 1 2 3\n", "Wrong data format!"},
        {"vertex index beyond the vertices", "v 0 0 0\nf 1 2 3\n", "vertex index 2 beyond the 1 vertices"},
        {"texture index beyond the list", "v 0 0 0\nvt 0 0\nf 1/1 1/2 1/1\n", "texture index 2 beyond"},
        {"relative index", "v 0 0 0\nf -1 -1 -1\n", "invalid index \"-1\""},
        {"zero index", "v 0 0 0\nf 0 1 1\n", "invalid index \"0\""},
        {"text index", "v 0 0 0\nf a 1 1\n", "invalid index \"a\""},
        {"mixed corners", "v 0 0 0\nvt 0 0\nf 1/1 1 1/1\n", "some corners"},
        {"too many slashes", "v 0 0 0\nf 1/1/1/1 1 1\n", "too many parts"},
        {"face of two corners", "v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: face with 2 corners"},
        {"file cut inside its last face", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 3 2", "face with 2 corners"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("m.obj"), c.text);
        ObjArrays a;
        const std::string message = checkMessage([&] {
            loadModelFromOBJ(path("m.obj"), &a.vertices, &a.normals, &a.faces, &a.uv, nullptr, nullptr, nullptr);
        });
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Several cases have valid vertices, or even a whole valid face, ahead of the broken line.
        // The outputs must stay empty even then, so results can be handed over only after the
        // whole file has parsed.
        EXPECT_TRUE(a.vertices.empty() && a.faces.empty() && a.uv.empty());
    }
}

TEST_F(ObjFormat, FindsItsMaterialAndTextureOnlyInsideItsFolder) {
    cv::imwrite(path("skin.png"), cv::Mat(2, 3, CV_8UC3, cv::Scalar(1, 2, 3)));
    // The carriage return must be stripped from the name, or the loader would look for a file that
    // does not exist.
    writeBytes(path("model.mtl"), "newmtl material_0\nmap_Kd skin.png\r\n");
    // This is the fallback for an OBJ without an mtllib line: the full mesh file name with ".mtl"
    // added. It exists in all the cases, so the rooted and parent-folder cases also show that a
    // refused mtllib does not fall back to it.
    writeBytes(path("m.obj.mtl"), "newmtl material_0\nmap_Kd skin.png\n");
    struct Case {
        const char* name;
        const char* obj;
        bool found;
    } cases[] = {
        {"dot slash", "mtllib ./model.mtl\n", true},
        {"plain name", "mtllib model.mtl\n", true},
        {"no mtllib uses the obj path", "v 0 0 0\n", true},
        {"rooted", "mtllib /etc/model.mtl\n", false},
        {"parent folder", "mtllib ../model.mtl\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path("m.obj"), c.obj);
        const ObjArrays a = load(path("m.obj"));
        EXPECT_EQ(a.texturePath, c.found ? path("skin.png") : "");
        // The image has 2 rows and 3 columns, which cv::Size gives as width 3, height 2.
        EXPECT_EQ(a.texture.size(), c.found ? cv::Size(3, 2) : cv::Size());
    }
    // The same folder rule holds one step further on: an accepted material file may not point to
    // an image outside the folder either.
    writeBytes(path("model.mtl"), "map_Kd ../../secret.png\n");
    writeBytes(path("m.obj"), "mtllib model.mtl\n");
    EXPECT_EQ(load(path("m.obj")).texturePath, "");
}

TEST_F(ObjFormat, RoundTripAndAssimpImport) {
    const ModelData m = testing::squareModel();
    ASSERT_TRUE(plintor::saveModelToOBJ(path("sq.obj"), &m.vertices, &m.normals, &m.faces, &m.uvMapping, "",
                                        nullptr, nullptr, 1, false));
    const ObjArrays a = load(path("sq.obj"));
    EXPECT_EQ(a.vertices, m.vertices);
    EXPECT_EQ(a.faces, m.faces);
    ASSERT_EQ(a.uv.size(), 2u);
    // A small tolerance is needed because v passes through 1 - v twice and through decimal text in
    // between.
    for (std::size_t f = 0; f < 2; ++f)
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(cv::norm(a.uv[f][k] - m.uvMapping[f][k]), 0.0, 1e-9);
    EXPECT_EQ(a.units, 1);

    // The skip comes after the round-trip checks, so those run even where the tool is absent.
    if (!testing::haveCommand("assimp")) GTEST_SKIP() << "assimp not installed";
    const testing::AssimpCounts counts = testing::assimpCounts(path("sq.obj"));
    EXPECT_EQ(counts.faces, 2);
    // An importer may split a vertex whose corners carry different attributes, so 4 is a lower
    // bound and not an exact count.
    EXPECT_GE(counts.vertices, 4);
}

TEST_F(ObjFormat, TextureImageIsWrittenToTheGivenPathOrTheSaveFails) {
    const ModelData m = testing::squareModel();
    const cv::Mat image(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(plintor::saveModelToOBJ(path("sq.obj"), &m.vertices, nullptr, &m.faces, &m.uvMapping,
                                        path("skin.png"), &image, nullptr, 1, false));
    EXPECT_EQ(cv::imread(path("skin.png")).size(), image.size());
    // The folder "missing" does not exist and is not created for the caller, so the image cannot
    // be written. The save then reports false and leaves neither the mesh nor the material file
    // behind.
    EXPECT_FALSE(plintor::saveModelToOBJ(path("lost.obj"), &m.vertices, nullptr, &m.faces, &m.uvMapping,
                                         path("missing/skin.png"), &image, nullptr, 1, false));
    EXPECT_FALSE(doesFileExist(path("lost.obj")));
    EXPECT_FALSE(doesFileExist(path("lost.mtl")));
}

TEST_F(ObjFormat, UnreadableFileIsAnError) {
    // The capture has to exist before the load, since it counts the messages logged from then on.
    testing::LogCapture log;
    ObjArrays a;
    // An unreadable file gives false and one logged error, not a failed check as broken content
    // does. Null outputs are allowed for whatever the caller does not want.
    EXPECT_FALSE(loadModelFromOBJ(path("none.obj"), &a.vertices, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(a.vertices.empty());
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Error: can't load mesh from " + path("none.obj")), 1);
}

}  // namespace
}  // namespace velkora
