/*
 * Checks that loadModel and saveModel pick a format by the file's ending, and that the
 * mesh_convert program built on this project handles the same formats end to end. The tests write
 * a small square into a scratch folder, read it back or convert it, and compare counts, arrays,
 * messages and exit statuses. Results are judged by the project's own readers and, where they are
 * available, by assimp and a glTF validator. Tests that run mesh_convert skip themselves when the
 * program is not built, so a passing run may have covered less than the whole set.
 */
#include "velkora/fbx/model_file_dispatch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "velkora/io/testing/gltf_test_utils.h"
#include "velkora/io/testing/io_test_utils.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/core/testing/write_failures.h"
#include "velkora/core/types.h"

namespace velkora {
namespace {

using testing::readBytes;
using testing::writeBytes;

class ModelFileDispatch : public testing::ScratchDir {};

// Everything one loadModel call can hand back, so that a test can look at any part. The units
// start at -1.
struct Arrays {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    cv::Mat texture;
    std::string texturePath;
    int units = -1;
    bool read = false;  // what loadModel returned
};

Arrays load(const std::string& file) {
    Arrays a;
    // A marker value: if exactly this one normal is still there after loading, the reader did not
    // write normals.
    a.normals = {{9, 9, 9}};  // formats without normals leave them untouched
    a.read = loadModel(file, &a.vertices, &a.normals, &a.faces, &a.uv, &a.texture, &a.texturePath, &a.units);
    return a;
}

const std::string& meshConvert() {
    // VELKORA_BINARY_DIR comes from the build, so the tests run the program of the same build tree
    // and not one found on the PATH.
    static const std::string tool = std::string(VELKORA_BINARY_DIR) + "/tools/mesh_convert/mesh_convert";
    return tool;
}

// mesh_convert's exit status (-1 when it did not exit) and what it printed.
int runMeshConvert(const std::string& in, const std::string& out, std::string* log = nullptr) {
    int status = 0;
    // The single quotes keep spaces in scratch paths from splitting an argument; a path that
    // itself holds a single quote would break the command.
    const std::string printed = testing::runCommand("'" + meshConvert() + "' '" + in + "' '" + out + "'", &status);
    if (log) *log = printed;
    // The status is in wait() form, so the exit code has to be extracted. A process ended by a
    // signal gives -1, which matches neither the 0 nor the 1 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Saves with normals, UVs and metres, and returns saveModel's own result. Without the last two
// arguments no texture name or image is passed on.
bool save(const std::string& file, const ModelData& m, const std::string& textureName = "",
          const cv::Mat* texture = nullptr) {
    return saveModel(file, &m.vertices, &m.normals, &m.faces, &m.uvMapping, textureName, texture, nullptr, nullptr,
                     UNITS_METERS, false);
}

// Written by hand because saveModel refuses .smd. It holds one triangle; each corner line gives a
// bone, position, normal, UV and then one bone link with its weight, so loading must yield 3
// vertices with normals.
const char* kSmd =
    "version 1\nnodes\n0 root -1\nend\nskeleton\nend\ntriangles\nskin\n"
    "0 0 0 0 0 0 1 0 0 1 0 1\n0 1 0 0 0 0 1 1 0 1 0 1\n0 0 1 0 0 0 1 0 1 1 0 1\nend\n";

// Copies one file's bytes to several names, so that only the ending can change the outcome.
// All-lower and all-upper endings load, while mixed case such as "m.Ply" does not, and PLY bytes
// named "m.off" are not recognised by their content.
TEST_F(ModelFileDispatch, LoadChoosesTheReaderByExactEnding) {
    const ModelData m = testing::squareModel();
    save(path("src.ply"), m);
    save(path("src.obj"), m);
    save(path("src.wrl"), m);
    save(path("src.stl"), m);
    writeBytes(path("src.smd"), kSmd);
    struct Case {
        const char* name;
        const char* source;
        std::size_t vertices;  // 0: unknown ending, nothing read
        bool normals;
    };
    // The square has 4 shared vertices in 2 triangles. STL stores each triangle's corners
    // separately, so it comes back with 2 x 3 = 6, and the hand-written SMD has 3.
    const Case cases[] = {
        {"m.ply", "src.ply", 4, true},   {"m.PLY", "src.ply", 4, true},  {"m.Ply", "src.ply", 0, false},
        {"m.obj", "src.obj", 4, true},   {"m.OBJ", "src.obj", 4, true},  {"m.wrl", "src.wrl", 4, false},
        {"m.vrml", "src.wrl", 4, false}, {"m.WRL", "src.wrl", 4, false}, {"m.VRML", "src.wrl", 4, false},
        {"m.smd", "src.smd", 3, true},   {"m.SMD", "src.smd", 3, true},  {"m.stl", "src.stl", 6, false},
        {"m.STL", "src.stl", 6, false},  {"m.Stl", "src.stl", 0, false}, {"m.off", "src.ply", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(c.name), readBytes(path(c.source)));
        // Created inside the loop so that the count below concerns this load alone.
        testing::LogCapture log;
        const Arrays a = load(path(c.name));
        EXPECT_EQ(a.read, c.vertices != 0);
        EXPECT_EQ(a.vertices.size(), c.vertices);
        // An unknown ending must log the error exactly once, and a known one must not log it at
        // all.
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Unknown data format!"), c.vertices ? 0 : 1);
        if (c.vertices) {
            // Three vertices mean the single SMD triangle; the other sources hold the square's
            // two.
            EXPECT_EQ(a.faces.size(), c.vertices == 3 ? 1u : 2u);
        }
        // Normals count as read when the marker is gone, whether the number of normals or the
        // value changed.
        const bool normalsRead = a.normals.size() != 1 || a.normals[0] != cv::Point3f(9, 9, 9);
        EXPECT_EQ(normalsRead, c.normals);
    }
}

// Saving is stricter than loading: .PLY and .STL can be read but not written, and .smd has a
// reader only. A refusal must return false, log once and create no file.
TEST_F(ModelFileDispatch, SaveKnowsOnlyLowerCaseEndings) {
    const ModelData m = testing::squareModel();
    const char* written[] = {"m.ply", "m.obj", "m.wrl", "m.vrml", "m.gltf", "m.glb", "m.stl", "m.fbx"};
    for (const char* name : written) {
        EXPECT_TRUE(save(path(name), m)) << name;
        EXPECT_TRUE(doesFileExist(path(name))) << name;
    }
    for (const char* name : {"u.PLY", "u.STL", "u.Obj", "u.smd", "u.off"}) {
        testing::LogCapture log;
        EXPECT_FALSE(save(path(name), m)) << name;
        EXPECT_FALSE(doesFileExist(path(name))) << name;
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Unknown data format!"), 1) << name;
    }
}

// saveModel passes up every writer's result: a textured square to each ending, with
// the files each format keeps beside the mesh.
TEST_F(ModelFileDispatch, SaveReportsEveryFileItCouldNotWriteAndLeavesNone) {
    const ModelData m = testing::squareModel();
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(20, 40, 60));
    // Companions are the files expected beside the mesh. The .gltf, .glb and .stl rows list no
    // texture file although an image is passed in each case.
    const struct {
        const char* ending;
        std::vector<std::string> companions;
    } cases[] = {
        {".ply", {"out_texture.png"}}, {".obj", {"out.mtl", "out_texture.png"}}, {".wrl", {"out_texture.png"}},
        {".vrml", {"out_texture.png"}}, {".gltf", {"out.bin"}}, {".glb", {}},
        {".stl", {}},                   {".fbx", {"out_texture.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string mesh = std::string("out") + c.ending;
        // Takes the folder as a parameter so that the helper below can repeat the same save in
        // folders of its choosing.
        const auto saveInto = [&](const std::string& folder) {
            return save(folder + "/" + mesh, m, folder + "/out_texture.png", &image);
        };
        createDirectories(path(std::string("ok") + c.ending));
        // The successful save comes first: it proves the companion list complete before the list
        // is used to provoke failures. ASSERT ends the whole test here, leaving the remaining
        // endings unchecked.
        ASSERT_TRUE(saveInto(path(std::string("ok") + c.ending)));
        std::vector<std::string> all = c.companions;
        all.push_back(mesh);
        // The comparison depends on order. For .obj the sorted list is out.mtl, out.obj,
        // out_texture.png, because '.' sorts before '_'.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(testing::folderEntries(path(std::string("ok") + c.ending)), all);
        testing::expectEveryWriteFailureReported(dir_, mesh, c.companions, saveInto);
    }
}

TEST_F(ModelFileDispatch, GlbWithAnImageGetsNoTextureName) {
    const ModelData m = testing::squareModel();
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(20, 40, 60));
    // Passes both a name and an image, so the test can tell whether the name reaches the writer:
    // the encoding of the embedded image gives it away.
    save(path("m.glb"), m, path("skin.png"), &image);
    // Without a name the embedded image of three channels is JPEG; with "skin.png" it would be PNG.
    const testing::GlbParts glb = testing::readGlb(path("m.glb"));
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(glb.json["images"][0]["uri"].asString().rfind("data:image/jpeg;", 0), 0u);
}

TEST_F(ModelFileDispatch, StreamFormReadsPlyOnly) {
    const ModelData m = testing::squareModel();
    // Calls saveModel directly to leave out the normals. The texture has a name but no image, so
    // the name alone has to survive the round trip.
    saveModel(path("m.ply"), &m.vertices, nullptr, &m.faces, &m.uvMapping, "skin.png", nullptr, nullptr, nullptr,
              UNITS_METERS, false);
    // The name serves only to choose the reader; no "mesh.ply" is written to the scratch folder,
    // and the data comes from the stream.
    for (const char* name : {"mesh.ply", "mesh.PLY"}) {
        std::istringstream stream(readBytes(path("m.ply")));
        std::vector<cv::Point3f> vertices;
        std::vector<Face> faces;
        std::string textureName;
        loadModel(name, stream, &vertices, nullptr, &faces, nullptr, &textureName, nullptr);
        EXPECT_EQ(vertices, m.vertices) << name;
        EXPECT_EQ(faces, m.faces) << name;
        EXPECT_EQ(textureName, "skin.png") << name;
    }
    std::istringstream stream(readBytes(path("m.ply")));
    // A marker vertex, as with the normals in load(): the refused ending must leave the caller's
    // array as it was, even though the stream holds a valid PLY.
    std::vector<cv::Point3f> vertices = {{7, 7, 7}};
    testing::LogCapture log;
    loadModel("mesh.obj", stream, &vertices, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(vertices, (std::vector<cv::Point3f>{{7, 7, 7}}));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Unknown data format! implement more istream loaders!"), 1);
}

// mesh_convert of one textured mesh into every writable ending, judged by assimp,
// the glTF validator, and for VRML (which assimp does not read) our own reader.
TEST_F(ModelFileDispatch, MeshConvertWritesFilesOutsideToolsImport) {
    if (!doesFileExist(meshConvert())) GTEST_SKIP() << "mesh_convert not built";
    const ModelData m = testing::squareModel();
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(20, 40, 60));
    save(path("in.ply"), m, path("in_skin.png"), &image);

    struct Case {
        const char* ending;
        long vertices;  // as assimp counts them; -1 where assimp is not the judge
    };
    // assimp reports 4 vertices where corners are shared and 6 where each of the 2 triangles keeps
    // its own 3. The -1 sends .wrl to loadModel instead.
    const Case cases[] = {{".ply", 4}, {".obj", 6}, {".stl", 6}, {".fbx", 6}, {".gltf", 4}, {".glb", 4}, {".wrl", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string out = path(std::string("out") + c.ending);
        std::string log;
        ASSERT_EQ(runMeshConvert(path("in.ply"), out, &log), 0) << log;
        if (c.vertices < 0) {
            const Arrays a = load(out);
            EXPECT_EQ(a.vertices.size(), 4u);
            EXPECT_EQ(a.faces.size(), 2u);
            // Comparing the picture size shows that the texture was written and could be found
            // again from the VRML file.
            EXPECT_EQ(a.texture.size(), image.size());
            continue;
        }
        // Finding ".gl" at position 0 selects both .gltf and .glb.
        if (std::string(c.ending).find(".gl") == 0) {
            const Json::Value report = testing::validateGltf(out);
            // A null report means there is no validator result to judge, so the check is passed
            // over and does not fail.
            if (!report.isNull()) {
                EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
            }
        }
        // Without assimp the exit status and the validator report still count; only the vertex and
        // face counts go unchecked.
        if (!testing::haveCommand("assimp")) continue;
        const testing::AssimpCounts counts = testing::assimpCounts(out);
        EXPECT_EQ(counts.faces, 2);
        EXPECT_EQ(counts.vertices, c.vertices);
    }
}

// Covers failures on both sides of a conversion: a missing input, an input without triangles,
// refused output endings and writes that fail. Each must exit with 1 and name the path at fault,
// so a crash, reported as -1, does not pass for a handled error.
TEST_F(ModelFileDispatch, MeshConvertFailsOnWhatItCannotReadOrWrite) {
    if (!doesFileExist(meshConvert())) GTEST_SKIP() << "mesh_convert not built";
    save(path("in.ply"), testing::squareModel());
    writeBytes(path("bad.stl"), "solid x\nendsolid x\n");
    // On Linux /dev/full can be opened but every write to it fails for lack of space, so these two
    // cases fail while writing and not while opening.
    ASSERT_EQ(symlink("/dev/full", path("full.ply").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", path("full.glb").c_str()), 0);
    // A directory stands where the .gltf writer wants to put its .bin companion, so that file
    // cannot be created.
    createDirectories(path("blocked.bin"));
    const struct {
        const char* in;
        const char* out;
        const char* named;  // the path the message must name
    } cases[] = {
        {"missing.ply", "o.obj", "missing.ply"}, {"bad.stl", "o.obj", "bad.stl"},   {"in.ply", "o.PLY", "o.PLY"},
        {"in.ply", "o.off", "o.off"},            {"in.ply", "full.ply", "full.ply"}, {"in.ply", "full.glb", "full.glb"},
        {"in.ply", "blocked.gltf", "blocked.gltf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        std::string log;
        EXPECT_EQ(runMeshConvert(path(c.in), path(c.out), &log), 1) << log;
        EXPECT_NE(log.find("mesh_convert: "), std::string::npos) << log;
        EXPECT_NE(log.find(path(c.named)), std::string::npos) << log;
    }
    // When the companion fails, the .gltf that would refer to it must not be left behind.
    EXPECT_FALSE(doesFileExist(path("blocked.gltf")));
}

// An OBJ whose faces are partly textured converts to every ending, and back into our readers.
TEST_F(ModelFileDispatch, MeshConvertTakesAPartlyTexturedObjToEveryEnding) {
    if (!doesFileExist(meshConvert())) GTEST_SKIP() << "mesh_convert not built";
    cv::imwrite(path("skin.png"), cv::Mat(8, 8, CV_8UC3, cv::Scalar(20, 40, 60)));
    writeBytes(path("mixed.mtl"), "newmtl material_0\nmap_Kd skin.png\n");
    // The first face names texture coordinates for its corners and the second names none, so the
    // mesh has UVs for only part of its faces.
    writeBytes(path("mixed.obj"), "mtllib mixed.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                  "f 1/1 2/2 3/3\nf 1 3 4\n");
    for (const char* ending : {".obj", ".ply", ".fbx", ".wrl", ".vrml", ".stl", ".gltf", ".glb"}) {
        SCOPED_TRACE(ending);
        const std::string out = path(std::string("out") + ending);
        std::string log;
        ASSERT_EQ(runMeshConvert(path("mixed.obj"), out, &log), 0) << log;
        // glTF output is judged by the validator alone and is not loaded back in this test.
        if (std::string(ending).find(".gl") == 0) {
            const Json::Value report = testing::validateGltf(out);
            if (!report.isNull()) {
                EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
            }
            continue;
        }
        // FBX is counted by assimp where that is installed; otherwise the exit status is the only
        // check.
        if (std::string(ending) == ".fbx") {
            if (testing::haveCommand("assimp")) {
                EXPECT_EQ(testing::assimpCounts(out).faces, 2);
            }
            continue;
        }
        const Arrays a = load(out);
        EXPECT_TRUE(a.read);
        EXPECT_EQ(a.faces.size(), 2u);
        // STL has no place for UVs. In the other formats the untextured second face must come back
        // with three (0, 0) corners, so the UV list still has one entry per face.
        if (std::string(ending) != ".stl") {
            ASSERT_EQ(a.uv.size(), 2u);
            EXPECT_EQ(a.uv[1], std::vector<cv::Point2d>(3, {0, 0}));
        }
    }
}

TEST_F(ModelFileDispatch, MeshConvertReadsGlbAndGltf) {
    if (!doesFileExist(meshConvert())) GTEST_SKIP() << "mesh_convert not built";
    const ModelData m = testing::squareModel();
    ASSERT_TRUE(save(path("in.glb"), m));
    ASSERT_TRUE(save(path("in.gltf"), m));
    for (const char* in : {"in.glb", "in.gltf"}) {
        SCOPED_TRACE(in);
        // The input's full name is kept, giving "in.glb.ply" and "in.gltf.ply", so the second
        // conversion cannot overwrite or borrow the first one's result.
        const std::string out = path(std::string(in) + ".ply");
        std::string log;
        ASSERT_EQ(runMeshConvert(path(in), out, &log), 0) << log;
        const Arrays a = load(out);
        // Exact equality, order included: neither the glTF step nor the PLY step may reorder or
        // round the square's vertices. For the UVs only the number of faces is compared.
        EXPECT_EQ(a.vertices, m.vertices);
        EXPECT_EQ(a.faces, m.faces);
        ASSERT_EQ(a.uv.size(), m.uvMapping.size());
        if (testing::haveCommand("assimp")) {
            const testing::AssimpCounts counts = testing::assimpCounts(out);
            EXPECT_EQ(counts.vertices, 4);
            EXPECT_EQ(counts.faces, 2);
        }
    }
}

// The glTF writer takes 8-bit pictures of three or four channels; others are converted on input.
TEST_F(ModelFileDispatch, MeshConvertTurnsDeepAndGreyTexturesIntoEightBitColour) {
    if (!doesFileExist(meshConvert())) GTEST_SKIP() << "mesh_convert not built";
    const ModelData m = testing::squareModel();
    const struct {
        const char* name;
        cv::Mat image;
        cv::Vec3b colour;  // of the first pixel after conversion
    } cases[] = {
        {"16-bit colour", cv::Mat(8, 8, CV_16UC3, cv::Scalar(257 * 10, 257 * 20, 257 * 30)), {10, 20, 30}},
        {"grey", cv::Mat(8, 8, CV_8UC1, cv::Scalar(77)), {77, 77, 77}},
        {"16-bit grey", cv::Mat(8, 8, CV_16UC1, cv::Scalar(257 * 200)), {200, 200, 200}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // One folder per case, since all of them use the same file names.
        const std::string folder = path("t" + std::to_string(i));
        createDirectories(folder);
        ASSERT_TRUE(cv::imwrite(folder + "/skin.png", cases[i].image));
        // Only the name is passed, with no image, so the PLY refers to the skin.png written just
        // above and mesh_convert meets the picture in its original depth and channels.
        ASSERT_TRUE(saveModel(folder + "/in.ply", &m.vertices, nullptr, &m.faces, &m.uvMapping, "skin.png", nullptr,
                              nullptr, nullptr, UNITS_METERS, false));
        for (const char* ending : {".gltf", ".glb"}) {
            const std::string out = folder + "/out" + ending;
            std::string log;
            ASSERT_EQ(runMeshConvert(folder + "/in.ply", out, &log), 0) << ending << "\n" << log;
            const Json::Value report = testing::validateGltf(out);
            if (!report.isNull()) {
                EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
            }
        }
        // The PNG of the glTF written beside a PLY shows the converted picture.
        ASSERT_EQ(runMeshConvert(folder + "/in.ply", folder + "/out.ply"), 0);
        // IMREAD_UNCHANGED is essential: by default imread itself turns pictures into 8-bit,
        // three-channel ones, which would hide a missing conversion.
        const cv::Mat written = cv::imread(folder + "/out_texture.png", cv::IMREAD_UNCHANGED);
        // Must come before the pixel access, because at<cv::Vec3b> is valid only for this type. It
        // also stops the test if the picture could not be read, as an empty Mat has another type.
        ASSERT_EQ(written.type(), CV_8UC3);
        EXPECT_EQ(written.at<cv::Vec3b>(0, 0), cases[i].colour);
    }
}

}  // namespace
}  // namespace velkora
