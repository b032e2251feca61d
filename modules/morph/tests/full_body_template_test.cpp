#include "velkora/morph/full_body_template.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "synthetic_meshes.h"
#include "velkora/core/check.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/io/gltf_save.h"
#include "velkora/io/ply_format.h"
#include "velkora/resources/testing/fixture_store.h"

namespace velkora {
namespace {

// templates/test: a tube body in the PLY (UVs in [0, 1], no weights), a male texture with a
// normal map, and a two-joint skeleton document whose mesh repeats the PLY's vertices.
class FullBodyTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        body_ = testing::tubeBody(4, 6, 0.2f, 1.8f);
        std::vector<std::vector<cv::Point2d>> uv = body_.parametrization.uvMapping;
        ASSERT_TRUE(plintor::saveModelToBinPLY(store_.sourcePath("templates/test/template_full.ply"), &body_.vertices,
                                               nullptr, &body_.faces, &uv, "", nullptr, nullptr, nullptr, 0, false));
        writeImage("templates/test/male/texture_1.jpg", cv::Mat(32, 64, CV_8UC3, cv::Scalar(10, 20, 30)));
        writeImage("templates/test/male/normal_map.png", cv::Mat(32, 64, CV_8UC3, cv::Scalar(128, 128, 255)));
        writeImage("templates/test/male/normal_map.jpg", cv::Mat(32, 64, CV_8UC3, cv::Scalar(1, 1, 1)));
        writeImage("templates/test/male/small_map.png", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 1, 1)));
        writeImage("templates/test/male/roughness_map.png", cv::Mat(32, 64, CV_8UC1, cv::Scalar(77)));

        ModelData model;
        model.vertices = body_.vertices;
        model.faces = body_.faces;
        for (const auto& p : model.vertices)  // four influences per vertex, as glTF stores them
            model.links.push_back({{p.y < 0.9f ? 0 : 1, 1.f}, {0, 0.f}, {0, 0.f}, {0, 0.f}});
        std::vector<NodeData> nodes(3);
        nodes[2].name = "body";  // the node that carries the skinned mesh
        nodes[2].mesh = 0;
        nodes[2].skin = 0;
        nodes[0].name = "root";
        nodes[0].children = {1};
        nodes[0].isJoint = true;
        nodes[1].name = "spine";
        nodes[1].isJoint = true;
        nodes[1].pose = PoseRT(cv::Mat::zeros(3, 1, CV_64F), cv::Mat(cv::Vec3d(0, 0.9, 0)));
        BonesData bones;
        bones.joints = {0, 1};
        ASSERT_TRUE(saveAvatarGltf(store_.sourcePath("templates/test/skeleton.gltf"),
                                   store_.sourcePath("templates/test/skeleton.bin"),
                                   store_.sourcePath("templates/test/unused_animations.bin"), {model}, nodes, bones, {}));
        store_.pack();
    }
    void writeImage(const std::string& name, const cv::Mat& image) {
        ASSERT_TRUE(cv::imwrite(store_.sourcePath(name), image));
    }

    testing::FixtureStore store_;
    Mesh body_;
};

TEST_F(FullBodyTemplateTest, LoadsMeshTexturesAndSkeleton) {
    Mesh mesh;
    BonesData bones;
    std::vector<NodeData> nodes;
    BodyGender gender = BODY_GENDER_AUTO;  // "male" folder
    {
        testing::LogCapture log;
        loadFullBodyTemplate("templates\\test", mesh, bones, nodes, {"normal_map"}, gender);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "vertices weights set to 1.0!"), 1);
    }
    EXPECT_EQ(mesh.vertices.size(), body_.vertices.size());
    EXPECT_EQ(mesh.verticesWeights, std::vector<float>(mesh.vertices.size(), 1.f));
    ASSERT_EQ(mesh.parametrization.texture.size(), cv::Size(64, 32));
    // UVs in pixels now.
    EXPECT_NEAR(mesh.parametrization.uvMapping[2][1].x, body_.parametrization.uvMapping[2][1].x * 64, 1e-3);
    EXPECT_NEAR(mesh.parametrization.uvMapping[2][1].y, body_.parametrization.uvMapping[2][1].y * 32, 1e-3);
    // ".jpg" is tried first.
    EXPECT_LT(mesh.additionalTextures["normal_map"].at<cv::Vec3b>(4, 4)[2], 20);
    EXPECT_EQ(bones.links.size(), mesh.vertices.size());
    EXPECT_EQ(nodes.size(), 3u);

    Mesh other;
    EXPECT_THROW(loadFullBodyTemplate("templates\\test", other, bones, nodes, {"missing_map"}, gender), CheckFailure);
    Mesh small;
    EXPECT_THROW(loadFullBodyTemplate("templates\\test", small, bones, nodes, {"small_map"}, gender), CheckFailure);
    // No female texture: the mesh has none, and any additional texture is then a size mismatch.
    Mesh female;
    BodyGender f = BODY_GENDER_FEMALE;
    loadFullBodyTemplate("templates\\test", female, bones, nodes, {}, f);
    EXPECT_TRUE(female.parametrization.texture.empty());
    Mesh missing;
    const std::string message = testing::checkMessage(
        [&] { loadFullBodyTemplate("templates\\none", missing, bones, nodes, {}, gender); });
    EXPECT_NE(message.find("template_full.ply"), std::string::npos) << message;
}

TEST_F(FullBodyTemplateTest, SeveralTexturesLandUnderTheirNamesAndFailInListOrder) {
    // The maps are decoded side by side; each still lands under its own name, and the first
    // bad name of the list is the one reported, as when they are read one by one.
    BonesData bones;
    std::vector<NodeData> nodes;
    BodyGender gender = BODY_GENDER_MALE;
    Mesh mesh;
    loadFullBodyTemplate("templates\\test", mesh, bones, nodes, {"roughness_map", "normal_map"}, gender);
    ASSERT_EQ(mesh.additionalTextures.size(), 2u);
    EXPECT_EQ(mesh.additionalTextures["roughness_map"].type(), CV_8UC1);
    EXPECT_EQ(mesh.additionalTextures["roughness_map"].at<uchar>(3, 3), 77);
    EXPECT_EQ(mesh.additionalTextures["normal_map"].type(), CV_8UC3);

    struct Case {
        std::vector<std::string> names;
        const char* reported;
    };
    for (const Case& c : {Case{{"normal_map", "missing_map", "small_map"}, "Unknown texture : missing_map"},
                          Case{{"small_map", "missing_map"}, "texture.size() == mesh.parametrization.texture.size()"}}) {
        Mesh failed;
        const std::string message =
            testing::checkMessage([&] { loadFullBodyTemplate("templates\\test", failed, bones, nodes, c.names, gender); });
        EXPECT_NE(message.find(c.reported), std::string::npos) << message;
    }
}

TEST(FullBodyTemplate, LandmarksNeedTheTemplateTopology) {
    const Mesh m = testing::icosphere(1);
    std::vector<cv::Point3f> landmarks;
    EXPECT_THROW(computeTemplateLandmarks(m.vertices, m.faces, landmarks), CheckFailure);
    const Mesh big = testing::icosphere(5);  // 20480 faces: still fewer than the table needs
    EXPECT_THROW(computeTemplateLandmarks(big.vertices, big.faces, landmarks), CheckFailure);
    computeTemplateLandmarks(m.vertices, m.faces, landmarks, {{3, 1.f, 0.f, 0.f}, {4, 0.f, 0.5f, 0.5f}});
    EXPECT_EQ(landmarks[0], m.vertices[m.faces[3][0]]);
}

TEST(FullBodyTemplate, LandmarkTableHoldsBarycentricRowsOfTheTemplatesFaces) {
    const auto& table = fullBodyTemplateLandmarkTable();
    ASSERT_EQ(table.size(), 68u);
    size_t last = 0;
    for (const auto& row : table) {
        last = std::max(last, row.face);
        EXPECT_GE(std::min({row.w0, row.w1, row.w2}), 0.f) << row.face;
        EXPECT_NEAR(row.w0 + row.w1 + row.w2, 1.f, 1e-5f) << row.face;
    }
    // The rows the landmark scheme fixes.
    EXPECT_EQ(table[0].face, 20377u);
    EXPECT_EQ(table[8].face, 12665u);
    EXPECT_EQ(table[67].face, 265u);

    // A mesh one face short of the last face named is refused; one more face is enough.
    Mesh m = testing::planeGrid(int(last / 94) + 1, 47, 0.01f);  // 94 faces a column
    while (m.faces.size() > last) m.faces.pop_back();
    ASSERT_EQ(m.faces.size(), last);
    std::vector<cv::Point3f> landmarks;
    EXPECT_THROW(computeTemplateLandmarks(m.vertices, m.faces, landmarks), CheckFailure);
    m.faces.push_back(m.faces.back());
    computeTemplateLandmarks(m.vertices, m.faces, landmarks);
    EXPECT_EQ(landmarks.size(), 68u);
}

TEST(FullBodyTemplate, RelabelKeepsOnlyTheLargestRegion) {
    // Two separate strips of label 255: sizes 4 and 4 (the first found stays), then a third of 2.
    const Mesh grid = testing::planeGrid(10, 1, 1.f);  // 20 faces in one row of cells
    std::vector<std::uint8_t> labels(20, 0);
    for (int f : {0, 1, 2, 3, 8, 9, 10, 11, 16, 17}) labels[f] = 255;
    relabelSmallFaceComponents(grid.faces, labels, 255, 0);
    for (int f = 0; f < 20; ++f) EXPECT_EQ(labels[f], f < 4 ? 255 : 0) << f;
    std::vector<std::uint8_t> none(20, 7);
    relabelSmallFaceComponents(grid.faces, none, 255, 0);
    EXPECT_EQ(none, std::vector<std::uint8_t>(20, 7));
}

}  // namespace
}  // namespace velkora
