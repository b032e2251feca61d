/*
 * Runs the stages of head prediction one by one and then together through predictHead, with
 * constant networks that make the expected pixels computable by hand. A PipelineState carries the
 * data: the photograph, landmarks and face image go in, the hair colour and rotation choose what
 * the network is asked, its maps become the head texture and geometry, and these become the mesh.
 * The bald flag may change on the way and decides whether a haircut worker is started. That worker
 * uses the same state, so it has to be joined before its results are read. Network files are found
 * through a MemoryStore that is alive during the call, not through an argument.
 */
#include "velkora/pipeline/head_prediction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "head_fixtures.h"
#include "head_prediction_fixtures.h"
#include "velkora/core/testing/check_message.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/pipeline/haircut_worker.h"
#include "velkora/pipeline/head_network_inference.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::LogCapture;
using testing::MemoryStore;

// The state as the face location leaves it.
void locatedFace(PipelineState& state, const cv::Scalar& photoColour = cv::Scalar(60, 80, 100)) {
    state.photo = testing::plainPhoto(photoColour);
    // The landmarks are in photograph coordinates. Their 256 x 256 hair crop at (40, 70) ends at
    // (296, 326), inside the 500 wide and 400 high photograph.
    state.detectedLandmarks2d = testing::photoLandmarks();
    // This is not cut from the photograph but has a colour of its own, as the stages that read it
    // take the image from the state.
    state.faceImage = cv::Mat(512, 512, CV_8UC3, cv::Scalar(120, 130, 140));
}

// A located face, and the head stages' files with a head network whose hair mask plane
// is `maskPlane`.
void headStagesWithMask(MemoryStore& store, PipelineState& state, float maskPlane) {
    testing::HeadPlanes planes;
    planes.mask = maskPlane;
    testing::putHeadStageFiles(store, planes);
    locatedFace(state);
}

TEST(Pipeline_FindHairColor, ABaldAvatarAskedForItsHairColourGetsTheEyebrowColour) {
    // A black photograph with brown eyebrows too small to move the hair's median.
    cv::Mat black = testing::plainPhoto(cv::Scalar(0, 0, 0));
    const std::vector<cv::Point2f> landmarks = testing::photoLandmarks();
    // Points 17 to 26 are the two eyebrows in the 68-point landmark scheme.
    for (int i = 17; i <= 26; ++i) cv::circle(black, landmarks[i], 6, cv::Scalar(10, 20, 30), cv::FILLED);
    struct Case {
        const char* name;
        cv::Mat photo;
        float hairProbability;
        bool askHairColour, bald;
        bool eyebrowColour;
    } cases[] = {
        {"hair", testing::plainPhoto(cv::Scalar(60, 80, 100)), 1.f, true, false, false},
        {"no hair found", black, 0.f, false, true, false},
        {"no hair found, colour asked", black, 0.f, true, true, true},
        {"black hair of norm 0, colour asked", black, 1.f, true, true, true},
    };
    // Two ways lead to a bald avatar: the segmenter finds no hair, or the hair it finds is pure
    // black, whose colour has norm 0. Asking for the colour fills it from the eyebrows but does
    // not undo the bald flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        testing::putHairSegmenter(store, c.hairProbability);
        PipelineState state;
        state.photo = c.photo;
        state.detectedLandmarks2d = landmarks;
        HeadPipelineParameters parameters;
        parameters.pipeline_subtype = HeadPipelineSubtype::female;
        parameters.model_info.hair_color = c.askHairColour;
        findHairColor(state, parameters);
        EXPECT_EQ(state.bald, c.bald);
        EXPECT_EQ(state.transformParameters.subtypeGender, 2);
        if (c.eyebrowColour) {
            // The eyebrows' darker third, which may take in a few black pixels.
            EXPECT_NEAR(state.hairColor[0], 10, 2);
            EXPECT_NEAR(state.hairColor[2], 30, 3);
        } else if (c.bald) {
            // With nobody asking for a colour, the bald avatar keeps a value that is not positive
            // and the eyebrows are not consulted.
            EXPECT_LE(state.hairColor[0], 0);
        } else {
            // Channel 2 is red, 100 in this photograph.
            EXPECT_NEAR(state.hairColor[2], 100, 10);
        }
    }
}

// The limit is 14 degrees in either direction and is itself excluded, so exactly 14 and -14 are
// left alone while 14.01 and -14.01 are corrected.
TEST(Pipeline_CheckHeadRotation, CorrectsOnlyAboveTheThreshold) {
    struct Case {
        float angle;
        bool corrected;
    } cases[] = {{14.f, false}, {14.01f, true}, {-14.f, false}, {-14.01f, true}, {0.f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        MemoryStore store;
        testing::putRotationModel(store, c.angle);
        PipelineState state;
        locatedFace(state);
        LogCapture log;
        checkHeadRotation(state);
        EXPECT_EQ(state.rotationCorrection, c.corrected);
        EXPECT_EQ(log.count(google::GLOG_INFO, "Correction of the Y rotation should be applied"), c.corrected ? 1 : 0);
        EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "Y rotation checking time: "), 1);
        ASSERT_TRUE(state.rotationPredictor) << "kept for the rest of the run";
    }
}

TEST(Pipeline_RemoveFaceLighting, RelightsOnlyWhenAskedAndGreysWhatLiesOutside) {
    MemoryStore store;
    store.put("relighting/net_rgb.bin", testing::constantSevenLevel(SevenLevelShape::Relighting, 0.f));
    HeadPipelineParameters parameters;
    parameters.normalize_lighting = true;  // the first network only
    for (const bool relight : {false, true}) {
        SCOPED_TRACE(relight);
        PipelineState state;
        locatedFace(state);
        // Random pixels make the comparison strict: on a face of one colour, a stage that moved or
        // smoothed pixels would look as if it had done nothing.
        cv::randu(state.faceImage, 0, 256);
        // A plain Mat assignment would share the pixels and follow any change made in place, so
        // the original needs a deep copy.
        const cv::Mat before = state.faceImage.clone();
        state.relight = relight;
        state.outsideMask = cv::Mat(512, 512, CV_8UC1, cv::Scalar(0));
        // The end of the range is excluded, so the outside area is rows 0 to 39. The check at row
        // 39 below tests its last row.
        state.outsideMask.rowRange(0, 40).setTo(255);
        LogCapture log;
        removeFaceLighting(state, parameters);
        EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "Lighting removal time: "), relight ? 1 : 0);
        // normalize_lighting is on in both rounds, so it is the state's relight flag alone that
        // keeps the face untouched here, including the masked rows.
        if (!relight) {
            EXPECT_EQ(cv::norm(state.faceImage, before, cv::NORM_INF), 0.0);
            continue;
        }
        EXPECT_EQ(state.faceImage.at<cv::Vec3b>(10, 300), cv::Vec3b(127, 127, 127));
        EXPECT_EQ(state.faceImage.at<cv::Vec3b>(39, 0), cv::Vec3b(127, 127, 127));
        EXPECT_NE(state.faceImage.at<cv::Vec3b>(300, 300), before.at<cv::Vec3b>(300, 300));
    }
}

TEST(Pipeline_PredictHeadMaps, ChecksScalesAndTurnsAnEmptyHairMaskBald) {
    // A mask of 0.95 is strengthened to 0.9975, still below 1: empty.
    struct Case {
        const char* name;
        float maskPlane;
        cv::Scalar hairColor;
        bool bald;
        int warnings;
    } cases[] = {
        {"full hair", 1.f, cv::Scalar(50, 60, 70, 0), false, 0},
        {"mask just below 1", 2 * 0.95f - 1, cv::Scalar(50, 60, 70, 0), true, 1},
        {"already bald", -1.f, cv::Scalar(-1, -1, -1, 0), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        PipelineState state;
        headStagesWithMask(store, state, c.maskPlane);
        state.hairColor = c.hairColor;
        // Sets the flag as the colour stage would have left it, with a negative colour standing
        // for no hair.
        state.bald = c.hairColor[0] < 0;
        LogCapture log;
        // The haircut worker starts from the hook: bald settled, geometry scaled, no cloth yet.
        bool baldAtTheHook = false, clothAtTheHook = true;
        // The starting values are the opposite of what is expected, or 0 for the radius, so a hook
        // that is never called fails the checks on the cloth and the radius.
        float baldRadiusAtTheHook = 0.f;
        ASSERT_EQ(predictHeadMaps(state, HeadPipelineParameters(),
                                  [&] {
                                      baldAtTheHook = state.bald;
                                      clothAtTheHook = !state.clothMask.empty();
                                      baldRadiusAtTheHook = state.predictedBaldGeometry.at<float>(100, 100);
                                  }),
                  0);
        EXPECT_EQ(baldAtTheHook, c.bald);
        EXPECT_FALSE(clothAtTheHook);
        EXPECT_FLOAT_EQ(baldRadiusAtTheHook, 0.25f * (1.f / 3.f));
        EXPECT_EQ(state.bald, c.bald);
        // The warning belongs to the change from hair to bald. An avatar that was bald before the
        // network ran has an empty mask too, but nothing new to report.
        EXPECT_EQ(log.count(google::GLOG_WARNING, "Empty hair mask!"), c.warnings);
        EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "dl time with overhead: "), 1);
        ASSERT_EQ(state.clothMask.size(), cv::Size(512, 512));
        EXPECT_EQ(state.clothMask.type(), CV_8UC1);
        EXPECT_EQ(state.clothMask.at<uchar>(300, 300), 0);
        // Bald radius 0.25 and full radius (0.1 + 0.003) x mask + 0.25, in thirds.
        const float mask = (c.maskPlane + 1.f) / 2.f;
        EXPECT_FLOAT_EQ(state.predictedBaldGeometry.at<float>(100, 100), 0.25f * (1.f / 3.f));
        // The full plane of -0.8 gives 0.1. A mask of 1 leads to 0.353 / 3, about 0.1177, and a
        // mask of 0 to the bald radius itself. For the middle case the factor is the network's
        // 0.95, not the strengthened 0.9975 that decides whether the mask is empty.
        EXPECT_FLOAT_EQ(state.predictedFullGeometry.at<float>(100, 100),
                        ((0.1f + 0.003f) * mask + 0.25f) * (1.f / 3.f));
    }
}

// The six maps at the sizes and types the checks want.
void predictedMaps(PipelineState& s) {
    s.predictedHairTexture = cv::Mat(512, 512, CV_8UC3, cv::Scalar(0));
    s.predictedFullGeometry = cv::Mat(256, 256, CV_32FC1, cv::Scalar(0.1));
    s.predictedBaldTexture = cv::Mat(512, 512, CV_8UC3, cv::Scalar(0));
    s.predictedBaldGeometry = cv::Mat(256, 256, CV_32FC1, cv::Scalar(0.1));
    s.predictedHairMask = cv::Mat(512, 512, CV_32FC1, cv::Scalar(1));
    s.predictedHairMaskForHaircut = cv::Mat(512, 512, CV_32FC1, cv::Scalar(1));
}

TEST(Pipeline_CheckPredictedMaps, NamesTheFirstWrongMapSizesFirst) {
    const std::string texture = "parameters.cylinderPipelineParameters.cylinderWithHatTextureImageSize";
    // The check prints its operands after macro expansion, so this is the text of CV_32FC1 as
    // OpenCV's headers spell it, and it must be changed if they do. Its value is 5; CV_64FC1 is 6.
    const std::string floatType = "(((5) & ((1 << 3) - 1)) + (((1)-1) << 3))";
    struct Case {
        const char* name;
        std::function<void(PipelineState&)> spoil;
        std::string message;
    } cases[] = {
        {"good", [](PipelineState&) {}, ""},
        {"narrow hair texture",
         [](PipelineState& s) { s.predictedHairTexture = cv::Mat(512, 511, CV_8UC3); },
         "Check failed: predictedHairTexture.size() == " + texture + " ([511 x 512] vs. [512 x 512]) "},
        {"a wrong size after a wrong type",
         [](PipelineState& s) {
             // The wrong type is in the second map and the wrong size in the last one, yet the
             // size is reported: all sizes are compared before any type. Messages give width
             // before height, the reverse of the rows and columns passed to cv::Mat.
             s.predictedFullGeometry = cv::Mat(256, 256, CV_64FC1);
             s.predictedHairMaskForHaircut = cv::Mat(256, 256, CV_32FC1);
         },
         "Check failed: predictedHairMaskForHaircut.size() == " + texture + " ([256 x 256] vs. [512 x 512]) "},
        {"double geometry", [](PipelineState& s) { s.predictedFullGeometry = cv::Mat(256, 256, CV_64FC1); },
         "Check failed: predictedFullGeometry.type() == " + floatType + " (6 vs. 5) "},
        {"missing mask", [](PipelineState& s) { s.predictedHairMask.release(); },
         "Check failed: predictedHairMask.size() == " + texture + " ([0 x 0] vs. [512 x 512]) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineState state;
        predictedMaps(state);
        c.spoil(state);
        // An empty message means that no check failed, which is what the "good" case expects.
        EXPECT_EQ(checkMessage([&] { checkPredictedMaps(state, HeadPipelineParameters()); }), c.message);
    }
}

TEST(Pipeline_ChooseHeadImages, SharesTheBaldPredictionsAndReleasesHairWhenBald) {
    for (const bool bald : {false, true}) {
        SCOPED_TRACE(bald);
        PipelineState state;
        predictedMaps(state);
        cv::randu(state.predictedBaldTexture, 0, 256);
        // The copy is needed because headTexture shares its pixels with the bald texture.
        // Stylizing writes into both, and comparing them with each other would show no difference.
        const cv::Mat before = state.predictedBaldTexture.clone();
        state.bald = bald;
        HeadPipelineParameters parameters;
        // Stylization is tied to the bald round only to cover both of its settings without more
        // rounds.
        parameters.slightly_cartoonish_texture = bald;
        chooseHeadImages(state, parameters);
        EXPECT_EQ(state.headTexture.data, state.predictedBaldTexture.data);
        EXPECT_EQ(state.headGeometry.data, state.predictedBaldGeometry.data);
        // A bald avatar has no use for the four hair maps, so they are released here. With hair
        // they must survive this stage, because the haircut worker still reads them.
        EXPECT_EQ(state.predictedHairTexture.empty(), bald);
        EXPECT_EQ(state.predictedFullGeometry.empty(), bald);
        EXPECT_EQ(state.predictedHairMask.empty(), bald);
        EXPECT_EQ(state.predictedHairMaskForHaircut.empty(), bald);
        EXPECT_EQ(cv::norm(state.headTexture, before, cv::NORM_INF) > 0, parameters.slightly_cartoonish_texture)
            << "stylized only on request";
    }
}

std::string png(const cv::Mat& image) {
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// An opaque square logo of one colour, and a mask whose one allowed centre is the
// middle of a 512 x 512 texture.
void putWatermark(MemoryStore& store, const std::string& folder, int side, const cv::Scalar& colour) {
    cv::Mat mask(16, 16, CV_8UC1, cv::Scalar(0));
    // One mask pixel stands for 512 / 16 = 32 texture pixels, so index 8 maps to 8 x 32 = 256, the
    // middle.
    mask.at<uchar>(8, 8) = 255;
    store.put(folder + "/logo.png", png(cv::Mat(side, side, CV_8UC4, colour)));
    store.put(folder + "/mask.png", png(mask));
}

TEST(Pipeline_StampHeadWatermarks, StampsTheListedWatermarksInOrderOrTheDefaultOne) {
    const cv::Vec3b red(0, 0, 255), blue(255, 0, 0), green(0, 255, 0), black(0, 0, 0);
    struct Case {
        const char* name;
        bool withWatermarks;
        std::vector<std::string> names;
        cv::Vec3b outer, centre;
    } cases[] = {
        {"off", false, {"big", "small"}, black, black},
        {"default", true, {}, black, green},
        {"two in order", true, {"big", "small"}, red, blue},
        {"two in the other order", true, {"small", "big"}, red, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        // The logos are centred on 256. A side of 40 reaches from 236 to 276 and covers the sample
        // at 240, while sides of 20 and 8 start at 246 and 252 and cover only the centre. With big
        // before small the centre is therefore blue inside red; in the other order the red logo
        // hides the blue one.
        putWatermark(store, "watermarks", 8, cv::Scalar(0, 255, 0, 255));
        putWatermark(store, "watermarks/big", 40, cv::Scalar(0, 0, 255, 255));
        putWatermark(store, "watermarks/small", 20, cv::Scalar(255, 0, 0, 255));
        PipelineState state;
        state.headTexture = cv::Mat(512, 512, CV_8UC3, cv::Scalar(0, 0, 0));
        HeadPipelineParameters parameters;
        parameters.with_watermarks = c.withWatermarks;
        parameters.watermarks = c.names;
        stampHeadWatermarks(state, parameters);
        EXPECT_EQ(state.headTexture.at<cv::Vec3b>(240, 240), c.outer);
        EXPECT_EQ(state.headTexture.at<cv::Vec3b>(256, 256), c.centre);
    }
    MemoryStore store;
    PipelineState state;
    state.headTexture = cv::Mat(512, 512, CV_8UC3, cv::Scalar(0, 0, 0));
    HeadPipelineParameters parameters;
    parameters.with_watermarks = true;
    parameters.watermarks = {"missing"};
    // A listed watermark without files is an error that names the missing path. It is neither
    // skipped nor replaced by the default logo.
    EXPECT_NE(checkMessage([&] { stampHeadWatermarks(state, parameters); }).find("watermarks/missing/logo.png"),
              std::string::npos);
}

TEST(Pipeline_BuildPredictedHeadMesh, BuildsTheHeadWithItsMapsAndReleasesItsInputs) {
    PipelineState state;
    state.headTexture = cv::Mat(512, 512, CV_8UC3, cv::Scalar(90, 120, 160));
    state.headGeometry = testing::headGeometry();
    state.clothMask = cv::Mat(512, 512, CV_8UC1, cv::Scalar(0));
    state.clothMask.rowRange(450, 512).setTo(255);
    buildPredictedHeadMesh(state, HeadPipelineParameters());
    // One vertex for each pixel of the 256 x 256 geometry and a single extra one, 65537 in all.
    EXPECT_EQ(state.headMesh.vertices.size(), 256u * 256u + 1u);
    // Texture coordinates are stored per face, so both lists must have the same length.
    EXPECT_EQ(state.headMesh.faces.size(), state.headMesh.parametrization.uvMapping.size());
    EXPECT_EQ(state.headMesh.parametrization.texture.size(), cv::Size(704, 704));
    EXPECT_EQ(state.headMesh.additionalTextures.count("normal_map"), 1u);
    ASSERT_EQ(state.headMesh.additionalTextures.count("cloth_mask"), 1u);
    // The 512 x 512 head texture sits inside the larger one with 96 pixels free on both sides, 64
    // above and 128 below.
    EXPECT_EQ(state.textureRect, cv::Rect(96, 64, 512, 512));
    // Half of 704 is 352. The height comes to 672, which is 96 below the head texture's lower edge
    // at 576 and 32 above the end of the image.
    EXPECT_EQ(state.fillBandCenter, cv::Vec2d(352, 512 + 64 + 64 + 32));
    EXPECT_TRUE(state.headGeometry.empty());
    EXPECT_TRUE(state.clothMask.empty());
}

// Collects the progress values in the order in which they are reported; the result code comes back
// through the reference.
std::vector<float> runPredictHead(PipelineState& state, int& code) {
    std::vector<float> reports;
    code = predictHead(state, HeadPipelineParameters(), [&](float f) { reports.push_back(f); });
    return reports;
}

TEST(Pipeline_PredictHead, StartsTheWorkerOnlyWhenTheAvatarHasHair) {
    // The same six values are expected with and without hair, so progress does not reveal that the
    // worker was skipped.
    const std::vector<float> expected = {0.05f, 0.5f, 0.51f, 0.52f, 0.53f, 0.54f};
    struct Case {
        const char* name;
        float maskPlane;
        bool bald;
    } cases[] = {{"hair", 1.f, false}, {"a mask of zeros", -1.f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStore store;
        PipelineState state;
        // Both cases start with hair, since the segmenter finds it in the photograph. The second
        // turns bald only when the network's mask proves empty, so the decision to start the
        // worker has to come after that.
        headStagesWithMask(store, state, c.maskPlane);
        int code = -1;
        EXPECT_EQ(runPredictHead(state, code), expected);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(state.bald, c.bald);
        EXPECT_EQ(state.haircutWorker.running(), !c.bald);
        EXPECT_FALSE(state.headMesh.faces.empty());
        EXPECT_TRUE(state.headGeometry.empty());
        EXPECT_EQ(state.predictedHairTexture.empty(), c.bald);
        // The hair mesh is built by the worker, so it may be read only after the join. For a bald
        // avatar no worker is running, and the call must then be harmless.
        joinHaircutWorker(state);
        EXPECT_EQ(state.hairMesh.faces.empty(), c.bald);
        // Empty in both cases by now: released with the other hair maps when bald, otherwise by
        // the time the worker has been joined.
        EXPECT_TRUE(state.predictedFullGeometry.empty());
    }
}

// The run starts the body's steps, which read the face image, from predictHead's hook:
// it must come once, after the lighting's removal, before the head network's maps.
TEST(Pipeline_PredictHead, TellsWhenTheFaceImageIsFinal) {
    MemoryStore store;
    PipelineState state;
    headStagesWithMask(store, state, 1.f);
    store.put("relighting/net_rgb.bin", testing::constantSevenLevel(SevenLevelShape::Relighting, 0.f));
    HeadPipelineParameters parameters;
    parameters.normalize_lighting = true;
    state.relight = true;
    cv::randu(state.faceImage, 0, 256);
    const cv::Mat original = state.faceImage.clone();
    std::vector<float> reports;
    // Stores the reports seen so far at each call of the hook. A single inner list holding 0.05
    // therefore proves both that the hook came once and that it came before the report of 0.5.
    std::vector<std::vector<float>> reportsAtTheHook;
    cv::Mat atTheHook;
    const int code = predictHead(state, parameters, [&](float f) { reports.push_back(f); },
                                 [&] {
                                     reportsAtTheHook.push_back(reports);
                                     // A deep copy, so that a later write to the face image would
                                     // show up in the comparison at the end.
                                     atTheHook = state.faceImage.clone();
                                 });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(reportsAtTheHook, (std::vector<std::vector<float>>{{0.05f}}));
    ASSERT_FALSE(atTheHook.empty());
    EXPECT_GT(cv::norm(atTheHook, original, cv::NORM_INF), 0.0) << "relit";
    EXPECT_EQ(cv::norm(atTheHook, state.faceImage, cv::NORM_INF), 0.0) << "final";
    // The worker uses the state, which is a local of this test, so it has to finish before the
    // state is destroyed.
    joinHaircutWorker(state);
}

// With room for the segmentation networks only: the reports 3 when the run stops
// with code 14 after 0.05 and no map was made.
int predictHeadUnderMemoryLimit() {
    PipelineState state;
    locatedFace(state);
    std::vector<float> reports;
    const int code = predictHead(state, HeadPipelineParameters(), [&](float f) {
        reports.push_back(f);
        // Applied at the first report, so the work before it runs without the limit. It must
        // happen once only: the limit is counted from the memory in use at the moment of the call,
        // and a later call would move it.
        if (reports.size() == 1) testing::limitAddressSpace(200);
    });
    // Also requires that no mesh was built and no worker started, so the failure has to end the
    // run and not merely be passed on at its end.
    const bool untouched = state.predictedHairTexture.empty() && state.predictedBaldTexture.empty() &&
                           state.headMesh.faces.empty() && !state.haircutWorker.running();
    return code == kHeadNetworkFailure && reports == std::vector<float>{0.05f} && untouched ? 3 : 4;
}

TEST(Pipeline_PredictHeadDeathTest, AHeadNetworkWithoutMemoryEndsTheHeadStagesWithCode14) {
    MemoryStore store;
    // The child process runs the test from its start and so fills a store of its own; the files
    // need not cross from the parent.
    testing::putHeadStageFiles(store, testing::HeadPlanes());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ASAN_OPTIONS", "allocator_may_return_null=1", 1);
    // std::_Exit ends the child at once without running destructors or exit handlers, which might
    // need memory that the limit no longer grants.
    EXPECT_EXIT(std::_Exit(predictHeadUnderMemoryLimit()), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace velkora
