/*
 * Checks the first stages of the head pipeline, from reading a photo and building the detectors to
 * finding the face and cutting an aligned 512 x 512 crop. A small runner calls the stages in order
 * on a shared state and stops at the first nonzero code, and the tests then look at that state,
 * the model info, the progress values and the log. Failures are provoked with a photo without a
 * face or with a store in which one resource is hidden or replaced. A failed face location returns
 * 26 and leaves no detectors or crop behind, while broken detector resources throw a check
 * failure.
 */
#include "velkora/pipeline/face_location.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "stage_test_support.h"
#include "velkora/core/check.h"
#include "velkora/core/testing/log_capture.h"
#include "velkora/demo_resources/demo_photo.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/pipeline/photo_intake.h"

namespace velkora {
namespace {

using testing::AlteredStore;
using testing::LogCapture;
using testing::ProgressRecord;
using Pipeline_FaceLocation = testing::DemoStoreTest;

// A run's first stages up to the face: intake, detectors, identity, face location.
struct FaceRun {
    HeadPipelineParameters parameters;
    PipelineState state;
    AvatarData avatar;
    ProgressRecord progress;

    // Returns the first nonzero code, or the result of locateFace. The order matters: the
    // detectors must be in the state before the face is located. A full run reports 0.01, 0.02 and
    // 0.03, so the last value tells how far a run got.
    int run(const cv::Mat& photo) {
        PipelineInput input;
        input.image = photo;
        if (int code = readPhoto(input, state, parameters, progress.callback())) return code;
        if (int code = constructDetectors(state, progress.callback())) return code;
        // Runs before the face search, so the identity is already in the model info when
        // locateFace adds its own entries.
        writePipelineIdentity(parameters, avatar.modelInfo);
        return locateFace(state, parameters, avatar, progress.callback());
    }
};

// Compares points by index, so b must hold at least as many as a. Two empty lists give 0, which is
// why the callers check the landmark count first.
double largestDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, double(cv::norm(a[i] - b[i])));
    return largest;
}

std::vector<cv::Point2f> canonicalPoints(int side) {
    const cv::Mat canonical = getCanonicalLandmarks({side, side});
    // Reads 68 points from the start of the matrix, which requires the landmarks to lie in memory
    // as consecutive pairs of floats.
    return std::vector<cv::Point2f>(canonical.ptr<cv::Point2f>(), canonical.ptr<cv::Point2f>() + 68);
}

TEST_F(Pipeline_FaceLocation, FindsAndAlignsTheDemoFace) {
    // Landscape and portrait, so that swapped width and height would show.
    for (const cv::Size size : {cv::Size(1280, 960), cv::Size(960, 1280)}) {
        SCOPED_TRACE(size);
        LogCapture log;
        FaceRun face;
        ASSERT_EQ(face.run(demo::demoFacePhoto(size.width, size.height)), 0) << log.all();
        EXPECT_EQ(face.progress.values, (std::vector<float>{0.01f, 0.02f, 0.03f}));
        EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "constructors time: "), 1);
        EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "from image 2 roi time: "), 1);
        // No edit was requested, so the editing step must not have run at all, not even to log its
        // time.
        EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "Smile, stubble and glasses processing time: "), 0);
        const PipelineState& s = face.state;
        ASSERT_EQ(s.detectedLandmarks2d.size(), 68u);
        // The true rectangle is computed for the size of the photo in the state, because the
        // landmarks are in that photo's coordinates.
        const cv::Rect2f truth = demo::demoFaceRect(s.photo.cols, s.photo.rows);
        const cv::Rect found = cv::boundingRect(s.detectedLandmarks2d);
        // The tolerances scale with the face: 5 percent of its size for the position and 10
        // percent for the width.
        EXPECT_NEAR(found.x, truth.x, 0.05 * truth.width);
        EXPECT_NEAR(found.y, truth.y, 0.05 * truth.height);
        EXPECT_NEAR(found.width, truth.width, 0.1 * truth.width);

        // The crop holds the face where the template has it.
        EXPECT_EQ(s.faceImage.size(), cv::Size(512, 512));
        EXPECT_EQ(s.faceImage.type(), CV_8UC3);
        ASSERT_EQ(s.faceLandmarks.size(), 68u);
        // 20 pixels is about 4 percent of the crop's side, enough for the shape of a particular
        // face but not for a misplaced crop.
        EXPECT_LT(largestDistance(s.faceLandmarks, canonicalPoints(512)), 20.0);
        EXPECT_FALSE(s.relight);
        // The mask is made only when a lighting correction is requested; by default it stays
        // empty.
        EXPECT_TRUE(s.outsideMask.empty());
        EXPECT_TRUE(s.faceDetector && s.landmarkDetector);  // kept for the later stages
        EXPECT_EQ(face.avatar.modelInfo["pipeline"].asString(), "body_0.3");
        // isMember only looks, whereas indexing a mutable JSON value would add the missing key.
        EXPECT_FALSE(face.avatar.modelInfo.isMember("remove_smile"));
        EXPECT_FALSE(face.avatar.modelInfo.isMember("remove_glasses"));
        EXPECT_FALSE(face.avatar.modelInfo.isMember("remove_stubble"));
    }
}

TEST_F(Pipeline_FaceLocation, OutsideMaskMarksWhatLiesBeyondThePhoto) {
    // The demo face near the photo's left edge: the crop reaches past it.
    const cv::Mat photo = demo::demoFacePhoto(960, 960).colRange(200, 960).clone();
    for (bool enhance : {true, false}) {
        FaceRun face;
        // Exactly one of the two lighting options is on in each pass; either alone must turn on
        // relighting and produce the mask.
        face.parameters.enhance_lighting = enhance;
        face.parameters.normalize_lighting = !enhance;
        ASSERT_EQ(face.run(photo), 0);
        const PipelineState& s = face.state;
        EXPECT_TRUE(s.relight);
        ASSERT_EQ(s.outsideMask.size(), s.faceImage.size());
        ASSERT_EQ(s.outsideMask.type(), CV_8UC1);
        const int outside = cv::countNonZero(s.outsideMask == 255);
        // The area of 20 full columns, 10240 pixels, which makes sure that the crop really does
        // reach past the photo.
        EXPECT_GT(outside, 512 * 20);
        // Together the two counts must cover the whole crop, so the mask holds no values other
        // than 0 and 255.
        EXPECT_EQ(outside + cv::countNonZero(s.outsideMask == 0), 512 * 512);
        // Well inside the outside part the crop is the grey border.
        cv::Mat deepOutside;
        // Three passes with the default 3 x 3 element take three pixels off the edge of the
        // outside area, where resampling mixes photo and border colours.
        cv::erode(s.outsideMask, deepOutside, cv::Mat(), cv::Point(-1, -1), 3);
        cv::Mat grey;
        cv::inRange(s.faceImage, cv::Scalar::all(127), cv::Scalar::all(127), grey);
        EXPECT_EQ(cv::countNonZero(deepOutside & ~grey), 0);
        // Without this an empty area would let the previous check pass without testing anything.
        EXPECT_GT(cv::countNonZero(deepOutside), 0);
    }
}

TEST_F(Pipeline_FaceLocation, PhotoWithoutAFaceGives26) {
    LogCapture log;
    FaceRun face;
    // Requested only so that the last check can show that a failed run records no edit.
    face.parameters.remove_glasses = true;
    EXPECT_EQ(face.run(cv::Mat(960, 1280, CV_8UC3, cv::Scalar::all(127))), 26);
    // The missing 0.03 shows that intake and detectors succeeded and that the code 26 came from
    // locateFace.
    EXPECT_EQ(face.progress.values, (std::vector<float>{0.01f, 0.02f}));
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Cannot locate and crop the face: Check failed: "
                                                  "!detectedLandmarks2d.empty() face is not found"),
              1)
        << log.all();
    // Both detectors are released on failure, although a successful run keeps them.
    EXPECT_FALSE(face.state.faceDetector || face.state.landmarkDetector);
    EXPECT_TRUE(face.state.faceImage.empty());
    EXPECT_TRUE(face.state.detectedLandmarks2d.empty());
    EXPECT_FALSE(face.avatar.modelInfo.isMember("remove_glasses"));
}

TEST_F(Pipeline_FaceLocation, FailingFaceEditGives26) {
    AlteredStore store(manager_.get());
    // The face itself can be found here; only the network for the requested glasses edit is
    // missing. The result must be the same 26, with no half-finished crop left in the state.
    store.hide("deep_learning/glasses_detection_net.bin");
    LogCapture log;
    FaceRun face;
    face.parameters.remove_glasses = true;
    EXPECT_EQ(face.run(demo::demoFacePhoto(1280, 960)), 26);
    EXPECT_EQ(face.progress.values, (std::vector<float>{0.01f, 0.02f}));
    EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, "Cannot locate and crop the face: "), 1) << log.all();
    EXPECT_FALSE(face.state.faceDetector || face.state.landmarkDetector);
    EXPECT_TRUE(face.state.faceImage.empty());
}

TEST_F(Pipeline_FaceLocation, RequestedEditsAreRecorded) {
    LogCapture log;
    FaceRun face;
    face.parameters.remove_glasses = true;
    face.parameters.remove_stubble = true;
    ASSERT_EQ(face.run(demo::demoFacePhoto(1280, 960)), 0) << log.all();
    // The store's classifiers find glasses and stubble on every face and accept every removal.
    const Json::Value& info = face.avatar.modelInfo;
    // Comparing with a JSON boolean also fails for a missing key, which reads as null.
    EXPECT_EQ(info["remove_glasses"], Json::Value(true));
    EXPECT_EQ(info["remove_stubble"], Json::Value(true));
    EXPECT_FALSE(info.isMember("remove_smile"));
    EXPECT_EQ(log.countPrefix(google::GLOG_INFO, "Smile, stubble and glasses processing time: "), 1);
    EXPECT_EQ(face.progress.values.back(), 0.03f);

    // Asked for on a face the classifier finds no glasses on: recorded as false.
    AlteredStore store(manager_.get());
    // Replaced only now, so the run above still used the unchanged classifier.
    store.replace("deep_learning/glasses_detection_net.bin", testing::classifierNetwork(3, 0.5f));
    FaceRun noGlasses;
    noGlasses.parameters.remove_glasses = true;
    ASSERT_EQ(noGlasses.run(demo::demoFacePhoto(1280, 960)), 0);
    // The entry has to be present and false. Had it not been written, the lookup would give null,
    // which is not equal to false.
    EXPECT_EQ(noGlasses.avatar.modelInfo["remove_glasses"], Json::Value(false));
}

// Not "no face found" (26): the store cannot serve any run, and the failure says which resource.
TEST_F(Pipeline_FaceLocation, BrokenDetectorResourcesFailLikeACheckNamingThem) {
    const struct {
        const char* name;
        bool damaged;  // present but not a valid file
        // Start of both the thrown message and the logged error. For a missing resource it names
        // the one file; for a damaged one it introduces the resources the detector is built from.
        const char* expected;
    } cases[] = {
        {"face_analysis/danv2_stage1r.bin", false,
         "Cannot build the landmark detector: the resource face_analysis/danv2_stage1r.bin is missing or unreadable"},
        {"face_analysis/danv2_config1.json", false,
         "Cannot build the landmark detector: the resource face_analysis/danv2_config1.json is missing or unreadable"},
        {"face_analysis/facenet.bin", false,
         "Cannot build the face detector: the resource face_analysis/facenet.bin is missing or unreadable"},
        {"face_analysis/danv2_stage1r.bin", true,
         "Cannot build the landmark detector from the resources face_analysis/danv2_stage1r.bin, "},
        {"face_analysis/danv2_mean_shape1.csv", true, "Cannot build the landmark detector from the resources "},
        {"face_analysis/facenet.bin", true, "Cannot build the face detector from the resources face_analysis/facenet.bin: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.damaged ? " damaged" : " missing"));
        // Made anew for each case, so that a resource altered in one does not affect the next.
        AlteredStore store(manager_.get());
        if (c.damaged)
            store.replace(c.name, "not what it should be");
        else
            store.hide(c.name);
        LogCapture log;
        PipelineState state;
        ProgressRecord progress;
        try {
            constructDetectors(state, progress.callback());
            // Reaching this line means that nothing was thrown. An exception of another type is
            // not caught below and fails the test as well.
            ADD_FAILURE() << "built";
        } catch (const CheckFailure& e) {
            // rfind with position 0 can match only at the very start, so this is a prefix test.
            EXPECT_EQ(e.message().rfind(c.expected, 0), 0u) << e.message();
        }
        EXPECT_EQ(log.countPrefix(google::GLOG_ERROR, c.expected), 1) << log.all();
        // Both must be empty even though only one detector's resource is broken, so a detector
        // that could be built is not left behind either.
        EXPECT_FALSE(state.faceDetector || state.landmarkDetector);
        EXPECT_TRUE(progress.values.empty());
    }
}

TEST(Pipeline_WritePipelineIdentity, SubtypeNames) {
    for (const auto& [subtype, name] : {std::pair{HeadPipelineSubtype::mobile, "mobile"},
                                        std::pair{HeadPipelineSubtype::female, "female"},
                                        std::pair{HeadPipelineSubtype::male, "male"}}) {
        HeadPipelineParameters parameters;
        parameters.pipeline_subtype = subtype;
        Json::Value info;
        // An entry from elsewhere, to show that the identity is added to the existing info instead
        // of replacing it.
        info["kept"] = 1;
        writePipelineIdentity(parameters, info);
        EXPECT_EQ(info["pipeline"].asString(), "body_0.3");
        EXPECT_EQ(info["pipeline_subtype"].asString(), name);
        EXPECT_EQ(info["kept"].asInt(), 1);
    }
}

TEST_F(Pipeline_FaceLocation, TurnedCopiesOfTheDemoPhotoGiveTheSameCrop) {
    const cv::Mat astronaut = testing::demoPhoto();
    VK_REQUIRE_JUDGE(!astronaut.empty(), "The demo photo (python3-skimage's astronaut.png)");
    FaceRun upright;
    // The upright photo is the reference that each turned copy is measured against.
    ASSERT_EQ(upright.run(astronaut), 0);
    const cv::Mat uprightCrop = upright.state.faceImage;
    for (int turn : {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE}) {
        SCOPED_TRACE(turn);
        cv::Mat turned;
        cv::rotate(astronaut, turned, turn);
        FaceRun face;
        ASSERT_EQ(face.run(turned), 0);
        // The crop must come out upright whichever way the photo was turned, so its landmarks may
        // differ by no more than 2 pixels.
        EXPECT_LE(largestDistance(face.state.faceLandmarks, upright.state.faceLandmarks), 2.0);
        // The landmarks are those of the turned photo itself.
        std::vector<cv::Point2f> turnedBack;
        for (const cv::Point2f& p : face.state.detectedLandmarks2d) {
            const float side = float(face.state.photo.cols - 1);  // square photo
            // Undoes the rotation for each point. With side 511, the upright point (100, 50) lies
            // at (461, 100) after a clockwise turn, and (p.y, side - p.x) gives (100, 50) again.
            turnedBack.push_back(turn == cv::ROTATE_90_CLOCKWISE ? cv::Point2f(p.y, side - p.x)
                                 : turn == cv::ROTATE_180    ? cv::Point2f(side - p.x, side - p.y)
                                                             : cv::Point2f(side - p.y, p.x));
        }
        // The photo in the state is therefore still the turned one; only the crop is brought
        // upright.
        EXPECT_LE(largestDistance(turnedBack, upright.state.detectedLandmarks2d), 2.0);
        cv::Mat difference;
        cv::absdiff(face.state.faceImage, uprightCrop, difference);
        // Looks at the mean difference of the first channel and allows up to 4 codes, since
        // resampling a turned photo does not give identical pixels.
        EXPECT_LT(cv::mean(difference)[0], 4.0);
    }
}

}  // namespace
}  // namespace velkora
