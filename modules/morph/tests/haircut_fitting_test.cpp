/*
 * Lays out a small library of haircuts on disk and checks that transformHaircuts carries them from
 * the template head onto a moved head. SetUp writes a cap mesh in several source layouts, some
 * deliberately incomplete, and packs the store; the tests then pass lists of haircut names and
 * read the resulting map. Because the head is an exact similarity of the template, the right
 * answer is the cap under that same similarity, which is what fitError measures against. A haircut
 * that cannot be fitted must leave no entry and must not disturb the others in the list.
 */
#include "velkora/morph/haircut_fitting.h"

#include <glog/logging.h>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/ply_format.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

// The library's template is a 10 cm head sphere; the avatar's head is the same sphere moved
// by a similarity. Haircuts: a cap of the sphere lifted by 1 cm.
class HaircutFittingTest : public ::testing::Test {
protected:
    // The source files have to be on disk before pack() runs, so packing is the last step here. A
    // test that adds files of its own has to pack again.
    void SetUp() override {
        templ_ = testing::icosphere(3, 0.1f);
        head_ = testing::similarity(templ_.vertices, 1.2f, {0, 0.4, 0}, {0.1f, 1.6f, 0});
        Mesh cap = testing::icosphere(2, 0.11f);
        for (const auto& f : cap.faces)
            if (cap.vertices[f[0]].y > 0.05f && cap.vertices[f[1]].y > 0.05f && cap.vertices[f[2]].y > 0.05f)
                cap_.faces.push_back(f);
        // All vertices of the full sphere are kept so that the copied face indices stay valid.
        // Those below the cut at y = 0.05 belong to no face of the cap.
        cap_.vertices = cap.vertices;
        // UVs are stored per face corner, so there is one triple for each face; every face can
        // share the same one because no test looks at the mapping.
        cap_.parametrization.uvMapping.assign(cap_.faces.size(), {{0, 0}, {1, 0}, {0, 1}});
        savePly("haircuts/short/mesh.ply");
        writeImage("haircuts/short/texture.png");
        writeImage("haircuts/short/normal_map.png");
        // This mesh gets no texture image beside it, which is what makes the haircut fail.
        savePly("haircuts/notex/mesh.ply");
        savePly("haircuts/ref/mesh.ply");
        writeImage("haircuts/ref/texture.png");
        // The reference body holds the template's own vertices and no faces, so fitting through it
        // should land where a direct fit does.
        ASSERT_TRUE(plintor::saveModelToBinPLY(store_.sourcePath("haircuts/ref/vertices.ply"), &templ_.vertices, nullptr,
                                               nullptr, nullptr, "", nullptr, nullptr, nullptr, 0, false));
        ModelData gl;
        gl.vertices = cap_.vertices;
        gl.faces = cap_.faces;
        gl.uvMapping = cap_.parametrization.uvMapping;
        ASSERT_TRUE(saveAvatarGltf(store_.sourcePath("haircuts/outfit_gl/mesh.gltf"),
                                   store_.sourcePath("haircuts/outfit_gl/buffer.bin"),
                                   store_.sourcePath("haircuts/outfit_gl/unused.bin"), {gl}, {NodeData()}, BonesData(), {}));
        writeImage("haircuts/outfit_gl/texture.png");
        // A glTF haircut without its buffer: "Wrong resource".
        ASSERT_TRUE(saveAvatarGltf(store_.sourcePath("haircuts/nobuffer/mesh.gltf"),
                                   store_.sourcePath("haircuts/nobuffer/other.bin"),
                                   store_.sourcePath("haircuts/nobuffer/unused.bin"), {gl}, {NodeData()}, BonesData(), {}));
        writeImage("haircuts/nobuffer/texture.png");
        store_.pack();
    }
    void savePly(const std::string& name) {
        ASSERT_TRUE(plintor::saveModelToBinPLY(store_.sourcePath(name), &cap_.vertices, nullptr, &cap_.faces,
                                               &cap_.parametrization.uvMapping, "", nullptr, nullptr, nullptr, 0, false));
    }
    void writeImage(const std::string& name) {
        ASSERT_TRUE(cv::imwrite(store_.sourcePath(name), cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))));
    }
    // Largest distance of the fitted cap from the cap moved by the head's similarity.
    float fitError(const std::vector<cv::Point3f>& fitted) const {
        // Scale, rotation and shift repeat the values that made head_ in SetUp; change both
        // together or every fit will appear wrong.
        const std::vector<cv::Point3f> expect = testing::similarity(cap_.vertices, 1.2f, {0, 0.4, 0}, {0.1f, 1.6f, 0});
        float d = 0;
        // Going through the faces limits the comparison to vertices the cap really uses and leaves
        // out the unused rest of the sphere.
        for (const auto& f : cap_.faces)
            for (size_t v : f) d = std::max(d, static_cast<float>(cv::norm(fitted[v] - expect[v])));
        return d;
    }

    testing::FixtureStore store_;
    Mesh templ_, cap_;
    std::vector<cv::Point3f> head_;
};

TEST_F(HaircutFittingTest, FitsEveryKindAndSkipsTheRest) {
    HaircutsMap map;
    // Ten names give three entries: the repeated "short" shares one key, and the generated,
    // absent, escaping, untextured and bufferless names add none.
    const std::vector<std::string> names = {"short", "generated", "lib\\generated", "missing", "../escape",
                                            "notex", "ref", "outfit_gl", "nobuffer", "short"};
    transformHaircuts(templ_.vertices, head_, templ_.faces, names, map);
    ASSERT_EQ(map.size(), 3u);  // short, ref, outfit_gl; notex failed and left no entry

    const ModelData& s = map.at("short");
    EXPECT_LT(fitError(s.vertices), 2e-3f);  // template matches plus the affine field
    EXPECT_EQ(s.texture.size(), cv::Size(8, 8));
    // For a PLY haircut the texture name carries the "haircuts/" prefix, while the key of the
    // normal map does not; the glTF haircut further down has no prefix either.
    EXPECT_EQ(s.textureName, "haircuts/short.png");
    EXPECT_EQ(s.additionalTextures.count("short_normal_map.png"), 1u);

    // The route through a reference body is allowed 5 mm instead of the 2 mm of the direct fits.
    EXPECT_LT(fitError(map.at("ref").vertices), 5e-3f);  // local frames through its reference body
    EXPECT_EQ(map.count("notex"), 0u);
    EXPECT_EQ(map.at("outfit_gl").textureName, "outfit_gl.png");
    EXPECT_LT(fitError(map.at("outfit_gl").vertices), 2e-3f);
}

TEST_F(HaircutFittingTest, EachKindFitsWithoutTheOthers) {
    // The template's field is built only for lists that need it: each kind alone, and
    // beside a generated haircut, must fit as in the whole list.
    struct Case {
        const char* name;
        float tolerance;
    };
    for (const Case c : {Case{"short", 2e-3f}, Case{"outfit_gl", 2e-3f}, Case{"ref", 5e-3f}})
        for (const std::vector<std::string>& names : {std::vector<std::string>{c.name},
                                                       std::vector<std::string>{"generated", c.name}}) {
            // Names the list in failure messages, since both loops share the same assertions.
            SCOPED_TRACE(names.size() == 1 ? std::string(c.name) : "generated, " + std::string(c.name));
            HaircutsMap map;
            transformHaircuts(templ_.vertices, head_, templ_.faces, names, map);
            ASSERT_EQ(map.count(c.name), 1u);
            EXPECT_LT(fitError(map.at(c.name).vertices), c.tolerance);
        }
}

TEST_F(HaircutFittingTest, VertexWithoutNearestTemplateVertexFailsOnlyItsHaircut) {
    // The first corner of the first face is certain to be used by the cap. Only files saved from
    // here on contain the NaN; the mesh of "short" was written in SetUp from the intact cap.
    cap_.vertices[cap_.faces[0][0]].x = std::nanf("");
    savePly("haircuts/broken/mesh.ply");
    writeImage("haircuts/broken/texture.png");
    store_.pack();
    HaircutsMap map;
    // Created before the call so that the errors logged during fitting are captured.
    const testing::LogCapture log;
    // The broken haircut comes first, so an entry for "short" shows that the loop carried on after
    // the failure.
    transformHaircuts(templ_.vertices, head_, templ_.faces, {"broken", "short"}, map);
    EXPECT_EQ(map.count("broken"), 0u);
    EXPECT_EQ(map.count("short"), 1u);
    // The prefix stops before the compared values, so the test does not depend on the index that a
    // failed search returns.
    EXPECT_GE(log.countPrefix(google::GLOG_ERROR, "Check failed: matchesIndices[vertexIndex] < headVerticesCount "), 1);
    EXPECT_GE(log.countPrefix(google::GLOG_ERROR, "Unsuspected error! Haircut: broken, "), 1);
}

}  // namespace
}  // namespace velkora
