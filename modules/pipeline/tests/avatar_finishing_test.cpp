/*
 * Exercises the last steps of a run, which turn the head mesh in PipelineState into a finished
 * AvatarData. storeBodyModel moves state.headMesh out into avatar.bodyModel, so steps that need
 * the geometry afterwards find it only there. The inputs are mostly coarse synthetic heads, and
 * the results are read from the two structs and from captured log lines. state.blendingWorker may
 * still be writing the texture meanwhile, so two tests slow it down to show that the steps wait
 * for it.
 */
#include "velkora/pipeline/avatar_finishing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "head_fixtures.h"
#include "head_prediction_fixtures.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "stage_test_support.h"
#include "velkora/morph/full_body_template.h"
#include "velkora/pipeline/head_mesh.h"

#include <opencv2/imgcodecs.hpp>

namespace velkora {
namespace {

using testing::LogCapture;
using testing::MemoryStore;

// A coarse unwrapping: 64 columns, 12 hat rings and 52 cylinder rows.
CylinderPipelineParameters coarseUnwrapping() {
    CylinderPipelineParameters p;
    p.cylinderColumns = p.hatColumns = 64;
    p.hatRows = 12;
    // Together with the hat this makes 12 + 52 = 64 rows, the height of the geometry image set
    // below.
    p.cylinderRows = 52;
    p.cylinderWithHatGeometryImageSize = cv::Size(64, 64);
    p.faceCenterColumn = 32.f;
    p.faceCenterRow = 30.f;
    return p;
}

// A head of the coarse unwrapping scaled by `scale`, with texture coordinates in a
// 64 x 64 texture; with hatOnly just its hat rings (a cap).
Mesh coarseHead(float scale, bool hatOnly) {
    const CylinderPipelineParameters p = coarseUnwrapping();
    Mesh mesh;
    buildCylinderGridMesh(testing::headGeometry(p) * scale, p, mesh);
    if (hatOnly) {
        // The hat rings come first in the vertex list, so the cap is the leading 12 * 64 = 768
        // vertices.
        const size_t hat = size_t(p.hatRows) * p.hatColumns;
        cv::Mat keep(int(mesh.vertices.size()), 1, CV_8UC1, cv::Scalar(0));
        keep.rowRange(0, int(hat)).setTo(1);
        Mesh cap;
        mesh.getMeshSubset(keep, cap);
        mesh = cap;
    }
    // Texture coordinates are stored per face corner and in texels: vertex 130 gets column 130 %
    // 64 = 2 and row 130 / 64 = 2. They are not yet in the 0..1 range, which is left to the
    // hand-over to the avatar.
    for (const auto& face : mesh.faces) {
        std::vector<cv::Point2d> uv;
        for (size_t v : face) uv.emplace_back(double(v % 64), double(v / 64 % 64));
        mesh.parametrization.uvMapping.push_back(uv);
    }
    mesh.parametrization.texture = cv::Mat(64, 64, CV_8UC4, cv::Scalar(30, 40, 50, 255));
    return mesh;
}

TEST(Pipeline_RegularizeAvatarMesh, ReshapesOnlyOnRequestAndAlwaysRegularizes) {
    for (const bool modify : {false, true}) {
        SCOPED_TRACE(modify);
        MemoryStore store;
        PipelineState state;
        state.headMesh = coarseHead(1.f, false);
        state.bodyTemplateVertices = state.headMesh.vertices;
        state.headMesh.verticesWeights.assign(state.headMesh.vertices.size(), 1.f);
        HeadPipelineParameters parameters;
        // An entry in the map is what switches the reshaping on. Nothing was put into the store
        // under this name, and the step must still run to its end, which gives the second "done."
        // line.
        if (modify) parameters.shape_modifications["missing_in_the_store"] = 0.5f;
        LogCapture log;
        regularizeAvatarMesh(state, parameters);
        EXPECT_EQ(log.count(google::GLOG_INFO, "Applying shape modifications..."), modify ? 1 : 0);
        EXPECT_EQ(log.count(google::GLOG_INFO, "Regularizing mesh..."), 1);
        EXPECT_EQ(log.count(google::GLOG_INFO, "done."), modify ? 2 : 1);
        EXPECT_EQ(state.headMesh.vertices.size(), state.bodyTemplateVertices.size());
    }
}

TEST(Pipeline_StoreBodyModel, HandsTheMeshOverWithTheFileNamesOfItsTextures) {
    PipelineState state;
    state.headMesh = coarseHead(1.f, false);
    state.headMesh.additionalTextures["normal_map"] = cv::Mat(64, 64, CV_8UC3, cv::Scalar(255, 128, 128));
    state.headMesh.additionalTextures["metallic_map"] = cv::Mat(64, 64, CV_8UC1, cv::Scalar(9));
    // Counted before the hand-over, because storeBodyModel leaves state.headMesh empty.
    const size_t vertices = state.headMesh.vertices.size();
    AvatarData avatar;
    // One full-weight link per vertex to joint 3, a number that a default link would not show by
    // accident when it is looked up in the body below.
    avatar.bonesData.links.assign(vertices, {BoneLink{3, 1.f}});
    storeBodyModel(state, avatar);
    const ModelData& body = avatar.bodyModel;
    EXPECT_EQ(body.vertices.size(), vertices);
    EXPECT_TRUE(state.headMesh.vertices.empty());
    EXPECT_EQ(body.textureName, "model.jpg");
    ASSERT_EQ(body.links.size(), vertices);
    EXPECT_EQ(body.links[7][0].joint, 3);
    EXPECT_EQ(avatar.bonesData.links.size(), vertices) << "the bone links are copied";
    ASSERT_EQ(body.additionalTextures.size(), 2u);
    EXPECT_EQ(body.additionalTextures.count("normal_map.png"), 1u);
    EXPECT_EQ(body.additionalTextures.count("metallic_map.png"), 1u);
    // The first corner of face 0 lies at texel (1, 0), so division by the 64-texel width gives
    // 1/64.
    EXPECT_EQ(body.uvMapping[0][0], cv::Point2d(1.0 / 64, 0)) << "texture coordinates from texels to 0..1";
}

// A body moved 1 cm to the right of the template the haircut was made on, and a cap of
// hair just outside the template's head.
void avatarWithHaircut(PipelineState& state, AvatarData& avatar) {
    Mesh body = coarseHead(1.f, false);
    // Taken before the shift below: the difference between these vertices and the body is the only
    // trace of the 1 cm move, and it is what the haircut has to follow.
    state.hairTemplateVertices = body.vertices;
    for (cv::Point3f& v : body.vertices) v.x += 0.01f;
    state.headMesh = body;
    // Empties state.headMesh, so the fitting must take the body from avatar.bodyModel.
    storeBodyModel(state, avatar);
    state.hairMesh = coarseHead(1.04f, true);
}

TEST(Pipeline_FitGeneratedHaircut, FitsTheHaircutToTheBodyOnlyWhenNotBald) {
    struct Case {
        const char* name;
        bool bald, emptyHair;
    } cases[] = {{"hair", false, false}, {"bald", true, false}, {"a haircut without faces", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineState state;
        AvatarData avatar;
        avatarWithHaircut(state, avatar);
        state.bald = c.bald;
        if (c.emptyHair) state.hairMesh = Mesh();
        // A copy for comparison, since a successful fit empties state.hairMesh.
        const Mesh hair = state.hairMesh;
        LogCapture log;
        fitGeneratedHaircut(state, avatar);
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Empty hair mesh!"), c.emptyHair ? 1 : 0);
        const bool generated = !c.bald && !c.emptyHair;
        // A haircut without faces turns the run into a bald one, so steps that look at state.bald
        // afterwards agree with the missing "generated" entry.
        EXPECT_EQ(state.bald, !generated);
        ASSERT_EQ(avatar.haircuts.count("generated"), generated ? 1u : 0u);
        if (!generated) continue;
        const ModelData& haircut = avatar.haircuts.at("generated");
        EXPECT_EQ(haircut.textureName, "haircuts/generated.png");
        ASSERT_EQ(haircut.vertices.size(), hair.vertices.size());
        // The mean over the vertices is compared, not single ones: the fit may move neighbours
        // slightly differently, but on average the hair has to travel the body's 0.01 m along x,
        // to within 1 mm.
        double shift = 0;
        for (size_t i = 0; i < hair.vertices.size(); ++i) shift += haircut.vertices[i].x - hair.vertices[i].x;
        EXPECT_NEAR(shift / double(hair.vertices.size()), 0.01, 1e-3) << "the haircut follows the body";
        EXPECT_EQ(haircut.texture.size(), cv::Size(64, 64));
        // The source coordinates run up to 63 texels, so a value within 1 shows that they were
        // normalized.
        EXPECT_LE(haircut.uvMapping[0][2].x, 1.0);
        EXPECT_TRUE(state.hairMesh.vertices.empty());
    }
}

class Pipeline_WriteModelInformation : public testing::DemoStoreTest {};

TEST_F(Pipeline_WriteModelInformation, WritesWhatIsAskedAndKeepsWhatIsThere) {
    PipelineState state;
    state.photo = testing::plainPhoto(cv::Scalar(90, 100, 120));
    state.detectedLandmarks2d = testing::photoLandmarks(100, 60);
    // Fractions must come out as whole numbers: 10.4 as 10 and 20.5 as 20, not 21.
    state.hairColor = cv::Scalar(10.4, 20.5, 31, 0);
    // A NaN channel stands for a colour that could not be measured. It must reach the JSON as an
    // integer, since JSON has no NaN.
    state.irisColor = cv::Scalar(std::nan(""), 60, 70, 0);
    state.scleraColor = cv::Scalar(200, 210, 220, 0);
    state.skinColor = cv::Scalar(120, 140, 180, 0);
    Json::Value earlier;
    earlier["pipeline"] = "body_0.3";
    earlier["pipeline_subtype"] = "mobile";
    earlier["remove_smile"] = true;
    earlier["scale"] = 1.02;

    AvatarData none;
    none.modelInfo = earlier;
    writeModelInformation(state, HeadPipelineParameters(), none);
    EXPECT_EQ(none.modelInfo, earlier) << "nothing asked, nothing written";

    HeadPipelineParameters parameters;
    ModelInfoRequests& asked = parameters.model_info;
    // Gender is the one item left out here, and its absence from the result is checked below.
    asked.facial_landmarks_68 = asked.race = asked.age = asked.hair_color = asked.eye_iris_color =
        asked.eye_sclera_color = asked.skin_color = true;
    AvatarData avatar;
    avatar.modelInfo = earlier;
    // The template is loaded into state.headMesh so that storeBodyModel, called next, has a full
    // mesh to hand over.
    loadFullBodyTemplate("templates/mobile", state.headMesh, avatar.bonesData, avatar.nodes, {}, BODY_GENDER_MALE);
    storeBodyModel(state, avatar);
    writeModelInformation(state, parameters, avatar);
    const Json::Value& info = avatar.modelInfo;
    for (const char* key : {"pipeline", "pipeline_subtype", "remove_smile", "scale"})
        EXPECT_EQ(info[key], earlier[key]) << key;
    for (const char* key : {"facial_landmarks_68", "race", "race_confidence", "races", "age", "age_confidence",
                            "hair_color", "eye_iris_color", "eye_sclera_color", "skin_color"})
        EXPECT_TRUE(info.isMember(key)) << key;
    EXPECT_FALSE(info.isMember("gender"));
    const Json::Value& landmarks = info["facial_landmarks_68"];
    // The landmarks are one flat list of coordinates: 68 points * 3 = 204 numbers.
    ASSERT_EQ(landmarks.size(), 204u);
    for (const Json::Value& v : landmarks) EXPECT_TRUE(v.isDouble() && std::isfinite(v.asDouble()));
    EXPECT_TRUE(info["race"].isString());
    EXPECT_TRUE(info["age"].isString());
    EXPECT_EQ(info["hair_color"]["blue"].asInt(), 10);
    EXPECT_EQ(info["hair_color"]["green"].asInt(), 20);
    EXPECT_EQ(info["hair_color"]["red"].asInt(), 31);
    EXPECT_TRUE(info["eye_iris_color"]["blue"].isIntegral()) << "no NaN reaches the model information";

    // Race and age classified ahead, beside the fitting: the same items.
    AvatarData ahead;
    ahead.modelInfo = earlier;
    classifyPhotoItems(state, parameters);
    // Only the body model is carried over, without bones or nodes, and the outcome must still be
    // equal to the one written from the full avatar.
    ahead.bodyModel = avatar.bodyModel;
    writeModelInformation(state, parameters, ahead);
    EXPECT_EQ(ahead.modelInfo, avatar.modelInfo);

    // A classification ahead that failed fails where the items are written.
    PipelineState noPhoto;
    // There is no photo to classify. The call itself does not throw: it keeps the exception in
    // photoItems->failure, and writeModelInformation raises it when the items are needed.
    classifyPhotoItems(noPhoto, parameters);
    ASSERT_TRUE(noPhoto.photoItems && noPhoto.photoItems->failure);
    AvatarData failed;
    EXPECT_THROW(writeModelInformation(noPhoto, parameters, failed), std::exception);
}

TEST(Pipeline_RecolorAvatarEyes, RecoloursTheIrisesOnlyWithParametricEyes) {
    MemoryStore store;
    cv::Mat eyes(2048, 2048, CV_8UC1, cv::Scalar(0));
    // White marks the iris: columns 1000 to 1039 and rows 900 to 939. The texel read back at row
    // 920, column 1020 lies inside this patch and the one at (100, 100) outside it.
    eyes(cv::Rect(1000, 900, 40, 40)).setTo(255);
    std::vector<uchar> png;
    cv::imencode(".png", eyes, png);
    store.put("templates/mobile/template_eyes_mask.png", std::string(png.begin(), png.end()));
    for (const bool parametricEyes : {false, true}) {
        SCOPED_TRACE(parametricEyes);
        PipelineState state;
        state.templateDir = "templates/mobile";
        state.parametricEyes = parametricEyes;
        state.irisColor = cv::Scalar(30, 90, 160, 0);
        state.scleraColor = cv::Scalar(220, 225, 230, 0);
        state.headMesh.parametrization.texture = cv::Mat(2048, 4096, CV_8UC3, cv::Scalar(0, 0, 0));
        // The texture's blending, still running: the eyes are painted over what it leaves.
        state.blendingWorker.start([texture = state.headMesh.parametrization.texture]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The captured cv::Mat is a header sharing its pixels with the mesh's texture, so this
            // write lands in the mesh. Eyes painted before it would be wiped out, which is how a
            // missing wait would show.
            texture.setTo(cv::Scalar(40, 40, 44));
        });
        LogCapture log;
        recolorAvatarEyes(state, HeadPipelineParameters());
        EXPECT_EQ(log.count(google::GLOG_INFO, "Recoloring eyes..."), parametricEyes ? 1 : 0);
        // Painting has to wait for the blending. Without parametric eyes nothing is painted, so
        // the worker may still be running at this point and nothing is asked of it.
        if (parametricEyes) {
            EXPECT_FALSE(state.blendingWorker.running());
        }
        // Needed for the case without parametric eyes, where reading the texels below would
        // otherwise race with the worker's write.
        state.blendingWorker.join();
        const cv::Mat& texture = state.headMesh.parametrization.texture;
        EXPECT_EQ(texture.at<cv::Vec3b>(920, 1020) != cv::Vec3b(40, 40, 44), parametricEyes);
        EXPECT_EQ(texture.at<cv::Vec3b>(100, 100), cv::Vec3b(40, 40, 44));
    }
}

TEST(Pipeline_FinishAvatar, ReportsItsProgressOnTheBaldRoad) {
    MemoryStore store;
    PipelineState state;
    state.bald = true;
    state.headMesh = coarseHead(1.f, false);
    state.bodyTemplateVertices = state.headMesh.vertices;
    state.headMesh.verticesWeights.assign(state.headMesh.vertices.size(), 1.f);
    AvatarData avatar;
    std::vector<float> reports;
    LogCapture log;
    // The texture's blending left running: the avatar is whole when the last report comes.
    std::atomic<bool> blended{false};
    state.blendingWorker.start([&blended] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        blended = true;
    });
    finishAvatar(state, HeadPipelineParameters(), avatar, [&](float f) {
        reports.push_back(f);
        if (f == 1.f) {
            // Checked inside the callback, because once finishAvatar has returned it would be too
            // late to tell whether the last report waited for the worker. The 50 ms delay makes a
            // report that did not wait find the flag still false.
            EXPECT_TRUE(blended);
        }
    });
    // Compared exactly, so the number of reports, their order and the very float values are fixed.
    EXPECT_EQ(reports, (std::vector<float>{0.74f, 0.85f, 0.95f, 1.f}));
    EXPECT_EQ(log.count(google::GLOG_INFO, "Recoloring eyes..."), 0) << "no parametric eyes";
    EXPECT_TRUE(avatar.haircuts.empty());
    EXPECT_FALSE(avatar.bodyModel.vertices.empty());
    EXPECT_TRUE(avatar.modelInfo.isNull());
}

TEST(Pipeline_MeetRequestedHeight, ScalesThePosedBodyToTheRequest) {
    // A body 2 m tall and 0.5 m wide on one joint; the rest pose may lay it on its side.
    AvatarData base;
    for (float x : {-0.25f, 0.25f})
        for (float y : {0.f, 2.f}) base.bodyModel.vertices.emplace_back(x, y, 0.f);
    // All four corners hang fully on the one joint, so a rotation in its pose turns the body as a
    // whole.
    base.bodyModel.links.assign(4, {BoneLink{0, 1.f}});
    base.bonesData.joints = {0};
    base.nodes.resize(1);
    base.nodes[0].isJoint = true;
    struct Case {
        const char* name;
        float height;
        bool predicted, lying;
        double scale;  // expected; NaN: no "scale" key
    };
    // The scale is the requested height divided by the height of the posed body: 1.7 / 2 = 0.85
    // standing and 0.6 / 0.5 = 1.2 lying. Without a request, the 1.02 already written stays.
    const Case cases[] = {
        {"standing", 1.7f, true, false, 0.85},
        {"the rest pose counts", 0.6f, true, true, 1.2},
        {"no height asked: the built scale stays", 0.f, true, false, 1.02},
        {"no body predicted: nothing written", 1.7f, false, false, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvatarData avatar = base;
        // A quarter turn about z swaps width and height, so the body is 0.5 m tall as posed
        // although its stored vertices still span 2 m in y.
        if (c.lying) avatar.nodes[0].pose.rvec = (cv::Mat_<double>(3, 1) << 0, 0, CV_PI / 2);
        // An existing "scale" is the sign that a body was predicted. The request replaces the
        // value and does not multiply it: 0.85 is expected, not 0.85 * 1.02.
        if (c.predicted) avatar.modelInfo["scale"] = 1.02;
        PipelineState state;
        state.bodyShapeParameters.height = c.height;
        meetRequestedHeight(state, avatar);
        // NaN equals nothing, itself included, so the marker has to be tested with isnan.
        if (std::isnan(c.scale)) {
            EXPECT_FALSE(avatar.modelInfo.isMember("scale"));
        } else {
            EXPECT_NEAR(avatar.modelInfo["scale"].asDouble(), c.scale, 1e-5);
        }
    }
}

}  // namespace
}  // namespace velkora
