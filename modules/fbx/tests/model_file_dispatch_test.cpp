#include "velkora/fbx/model_file_dispatch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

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

struct Arrays {
    std::vector<cv::Point3f> vertices, normals;
    std::vector<Face> faces;
    std::vector<std::vector<cv::Point2d>> uv;
    cv::Mat texture;
    std::string texturePath;
    int units = -1;
};

Arrays load(const std::string& file) {
    Arrays a;
    a.normals = {{9, 9, 9}};  // formats without normals leave them untouched
    loadModel(file, &a.vertices, &a.normals, &a.faces, &a.uv, &a.texture, &a.texturePath, &a.units);
    return a;
}

bool save(const std::string& file, const ModelData& m, const std::string& textureName = "",
          const cv::Mat* texture = nullptr) {
    return saveModel(file, &m.vertices, &m.normals, &m.faces, &m.uvMapping, textureName, texture, nullptr, nullptr,
                     UNITS_METERS, false);
}

const char* kSmd =
    "version 1\nnodes\n0 root -1\nend\nskeleton\nend\ntriangles\nskin\n"
    "0 0 0 0 0 0 1 0 0 1 0 1\n0 1 0 0 0 0 1 1 0 1 0 1\n0 0 1 0 0 0 1 0 1 1 0 1\nend\n";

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
        testing::LogCapture log;
        const Arrays a = load(path(c.name));
        EXPECT_EQ(a.vertices.size(), c.vertices);
        EXPECT_EQ(log.count(google::GLOG_ERROR, "Unknown data format!"), c.vertices ? 0 : 1);
        if (c.vertices) {
            EXPECT_EQ(a.faces.size(), c.vertices == 3 ? 1u : 2u);
        }
        const bool normalsRead = a.normals.size() != 1 || a.normals[0] != cv::Point3f(9, 9, 9);
        EXPECT_EQ(normalsRead, c.normals);
    }
}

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
        const auto saveInto = [&](const std::string& folder) {
            return save(folder + "/" + mesh, m, folder + "/out_texture.png", &image);
        };
        createDirectories(path(std::string("ok") + c.ending));
        ASSERT_TRUE(saveInto(path(std::string("ok") + c.ending)));
        std::vector<std::string> all = c.companions;
        all.push_back(mesh);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(testing::folderEntries(path(std::string("ok") + c.ending)), all);
        testing::expectEveryWriteFailureReported(dir_, mesh, c.companions, saveInto);
    }
}

TEST_F(ModelFileDispatch, GlbWithAnImageGetsNoTextureName) {
    const ModelData m = testing::squareModel();
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(20, 40, 60));
    save(path("m.glb"), m, path("skin.png"), &image);
    // Without a name the embedded image of three channels is JPEG; with "skin.png" it would be PNG.
    const testing::GlbParts glb = testing::readGlb(path("m.glb"));
    EXPECT_EQ(glb.json["images"][0]["uri"].asString().rfind("data:image/jpeg;", 0), 0u);
}

TEST_F(ModelFileDispatch, StreamFormReadsPlyOnly) {
    const ModelData m = testing::squareModel();
    saveModel(path("m.ply"), &m.vertices, nullptr, &m.faces, &m.uvMapping, "skin.png", nullptr, nullptr, nullptr,
              UNITS_METERS, false);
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
    std::vector<cv::Point3f> vertices = {{7, 7, 7}};
    testing::LogCapture log;
    loadModel("mesh.obj", stream, &vertices, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(vertices, (std::vector<cv::Point3f>{{7, 7, 7}}));
    EXPECT_EQ(log.count(google::GLOG_ERROR, "Unknown data format! implement more istream loaders!"), 1);
}

// mesh_convert of one textured mesh into every writable ending, judged by assimp,
// the glTF validator, and for VRML (which assimp does not read) our own reader.
TEST_F(ModelFileDispatch, MeshConvertWritesFilesOutsideToolsImport) {
    const std::string tool = std::string(VELKORA_BINARY_DIR) + "/tools/mesh_convert/mesh_convert";
    if (!doesFileExist(tool)) GTEST_SKIP() << "mesh_convert not built";
    const ModelData m = testing::squareModel();
    const cv::Mat image(8, 8, CV_8UC3, cv::Scalar(20, 40, 60));
    save(path("in.ply"), m, path("in_skin.png"), &image);

    struct Case {
        const char* ending;
        long vertices;  // as assimp counts them; -1 where assimp is not the judge
    };
    const Case cases[] = {{".ply", 4}, {".obj", 6}, {".stl", 6}, {".fbx", 6}, {".gltf", 4}, {".glb", 4}, {".wrl", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string out = path(std::string("out") + c.ending);
        int status = -1;
        const std::string log = testing::runCommand("'" + tool + "' '" + path("in.ply") + "' '" + out + "'", &status);
        ASSERT_EQ(status, 0) << log;
        if (c.vertices < 0) {
            const Arrays a = load(out);
            EXPECT_EQ(a.vertices.size(), 4u);
            EXPECT_EQ(a.faces.size(), 2u);
            EXPECT_EQ(a.texture.size(), image.size());
            continue;
        }
        if (std::string(c.ending).find(".gl") == 0) {
            const Json::Value report = testing::validateGltf(out);
            if (!report.isNull()) {
                EXPECT_EQ(report["errors"].asInt(), 0) << testing::validatorMessages(report);
            }
        }
        if (!testing::haveCommand("assimp")) continue;
        const testing::AssimpCounts counts = testing::assimpCounts(out);
        EXPECT_EQ(counts.faces, 2);
        EXPECT_EQ(counts.vertices, c.vertices);
    }
}

TEST_F(ModelFileDispatch, MeshConvertFailsOnWhatItCannotReadOrWrite) {
    const std::string tool = std::string(VELKORA_BINARY_DIR) + "/tools/mesh_convert/mesh_convert";
    if (!doesFileExist(tool)) GTEST_SKIP() << "mesh_convert not built";
    save(path("in.ply"), testing::squareModel());
    writeBytes(path("bad.stl"), "solid x\nendsolid x\n");
    ASSERT_EQ(symlink("/dev/full", path("full.ply").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", path("full.glb").c_str()), 0);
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
        int status = 0;
        const std::string log =
            testing::runCommand("'" + tool + "' '" + path(c.in) + "' '" + path(c.out) + "'", &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << log;
        EXPECT_NE(log.find("mesh_convert: "), std::string::npos) << log;
        EXPECT_NE(log.find(path(c.named)), std::string::npos) << log;
    }
    EXPECT_FALSE(doesFileExist(path("blocked.gltf")));
}

}  // namespace
}  // namespace velkora
