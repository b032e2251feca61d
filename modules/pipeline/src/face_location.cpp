/*
 * Finds the face in the photo and cuts out an aligned image of it with 68 landmarks.
 * constructDetectors has to run first; it builds both detectors in parallel and puts them in the
 * PipelineState. locateFace then uses them to detect and align the face and apply the requested
 * edits, leaving the image, the landmarks and, for relighting, a mask in the same state. A
 * detector that cannot be built is a fatal error, while a face that cannot be located gives a
 * return code and empties these results.
 */
#include "velkora/pipeline/face_location.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "stage_timer.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/face_search.h"
#include "velkora/pipeline/face_modifications.h"
#include "velkora/pipeline/worker_thread.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

constexpr int kFaceStageFailed = 26;

// A failed check has a message of its own, which is preferred to the general what() text.
std::string describe(const std::exception& e) {
    const auto* check = dynamic_cast<const CheckFailure*>(&e);
    return check ? check->message() : std::string(e.what());
}

// Used only to explain a failure; the detectors are built without it. It has to be kept in step
// with what the landmark detector reads, or the message will name the wrong resources.
std::vector<std::string> landmarkDetectorResources() {
    namespace names = resource_names::face_analysis;
    return {joinPath(names::kFolder, names::kLandmarksStage1Net),       joinPath(names::kFolder, names::kLandmarksStage1MeanShape),
            joinPath(names::kFolder, names::kLandmarksStage1Config),    joinPath(names::kFolder, names::kLandmarksStage2Net),
            joinPath(names::kFolder, names::kLandmarksStage2MeanShape), joinPath(names::kFolder, names::kLandmarksStage2Config)};
}

std::vector<std::string> faceDetectorResources() {
    namespace names = resource_names::face_analysis;
    return {joinPath(names::kFolder, names::kFaceDetectorNet)};
}

// Names the resource that is missing or cannot be decrypted, else all the detector reads.
std::string detectorFailure(const char* detector, const std::vector<std::string>& resources, const std::string& cause) {
    // Tries the resources in order and names the first that cannot be read. If all can, the cause
    // lies elsewhere, and the message lists them with the exception's text.
    for (const std::string& name : resources)
        if (!ResourceManager::getInstance()->getResource(name)->good())
            return std::string("Cannot build the ") + detector + ": the resource " + name + " is missing or unreadable";
    std::string list;
    for (const std::string& name : resources) list += (list.empty() ? "" : ", ") + name;
    return std::string("Cannot build the ") + detector + " from the resources " + list + ": " + cause;
}

// Builds one detector; the empty text when it was built, else why not.
template <typename Detector>
std::string buildDetector(std::unique_ptr<Detector>& detector, const char* what,
                          const std::vector<std::string>& resources) {
    // Exceptions are turned into text because one of the two builds runs on a worker thread; the
    // caller compares both results after joining. An empty text means success, so each failure
    // text has to be non-empty.
    try {
        detector = std::make_unique<Detector>();
        return std::string();
    } catch (const std::exception& e) {
        return detectorFailure(what, resources, describe(e));
    } catch (...) {
        return detectorFailure(what, resources, "unknown exception");
    }
}

// Drops the results and the detectors together. After a failure locateFace therefore cannot run
// again until constructDetectors has; the photo and the relight flag stay.
void releaseFaceLocation(PipelineState& state) {
    state.detectedLandmarks2d.clear();
    state.faceImage.release();
    state.faceLandmarks.clear();
    state.outsideMask.release();
    state.faceDetector.reset();
    state.landmarkDetector.reset();
}

void applyFaceEdits(PipelineState& state, const HeadPipelineParameters& parameters, Json::Value& modelInfo) {
    if (!parameters.remove_smile && !parameters.remove_glasses && !parameters.remove_stubble) return;
    const auto start = std::chrono::steady_clock::now();
    // Copies, since the parameters are const. What processFaceModifications leaves in them is what
    // gets recorded below.
    bool smile = parameters.remove_smile, glasses = parameters.remove_glasses, stubble = parameters.remove_stubble;
    processFaceModifications(state.faceImage, cv::Mat(state.faceLandmarks), smile, glasses, stubble);
    // Only a requested edit is recorded, so an absent member means that it was not asked for,
    // which differs from a stored false.
    if (parameters.remove_smile) modelInfo["remove_smile"] = smile;
    if (parameters.remove_glasses) modelInfo["remove_glasses"] = glasses;
    if (parameters.remove_stubble) modelInfo["remove_stubble"] = stubble;
    LOG(INFO) << "Smile, stubble and glasses processing time: " << secondsSince(start);
}

void findAndAlignFace(PipelineState& state, const HeadPipelineParameters& parameters, Json::Value& modelInfo) {
    std::vector<cv::Point2f>& detectedLandmarks2d = state.detectedLandmarks2d;
    detectFaceAllOrientations(state.photo, *state.faceDetector, *state.landmarkDetector, detectedLandmarks2d, nullptr,
                              nullptr, kFaceQualityThreshold);
    // The failure travels up to locateFace, which logs it and returns kFaceStageFailed.
    VK_CHECK(!detectedLandmarks2d.empty()) << "face is not found";

    const cv::Size faceSize = parameters.cylinderPipelineParameters.faceImageSize;
    const cv::Mat canonical = getCanonicalLandmarks(faceSize);
    cv::Mat transform;
    // The mask costs an extra warp and is made for relighting only; otherwise outsideMask is not
    // assigned here.
    if (state.relight) {
        // Warped with the outside filled with 255, a zero mask marks what lies beyond the photo.
        const cv::Mat zeroMask(state.photo.size(), CV_8UC1, cv::Scalar(0));
        state.faceImage =
            alignFace(state.photo, detectedLandmarks2d, canonical, zeroMask, state.outsideMask, transform, faceSize);
    } else {
        state.faceImage =
            alignFace(state.photo, detectedLandmarks2d, canonical, cv::noArray(), cv::noArray(), transform, faceSize);
    }
    // Views the 68 two-channel points as a matrix of 68 rows and 2 columns without copying. A
    // different number of landmarks would not fit this shape.
    const cv::Mat mapped = transformLandmarks(cv::Mat(detectedLandmarks2d).reshape(1, 68), transform);
    // Uses the transform that alignFace produced, so the stored landmarks refer to the cropped
    // image, while detectedLandmarks2d stays in photo coordinates.
    state.faceLandmarks.assign(mapped.ptr<cv::Point2f>(), mapped.ptr<cv::Point2f>() + 68);
    // Comes last because the edits work on the cropped image and need the landmarks in its
    // coordinates.
    applyFaceEdits(state, parameters, modelInfo);
}

}  // namespace

int constructDetectors(PipelineState& state, const ProgressCallback& progress) {
    const auto start = std::chrono::steady_clock::now();
    // The two are independent: the landmark stages are built beside the face detector,
    // whose one large network takes most of the time.
    std::string landmarkFailure;
    WorkerThread landmarks;
    // The worker writes only landmarkFailure and the landmark detector, and this thread only the
    // face detector, so no lock is needed.
    landmarks.start([&] {
        landmarkFailure = buildDetector(state.landmarkDetector, "landmark detector", landmarkDetectorResources());
    });
    const std::string faceFailure = buildDetector(state.faceDetector, "face detector", faceDetectorResources());
    // landmarkFailure and state.landmarkDetector may be read only from here on; before the join
    // the worker may still be writing them.
    landmarks.join();
    // When both fail, the landmark detector's failure is the one reported, as when it was
    // built first.
    const std::string failure = landmarkFailure.empty() ? faceFailure : landmarkFailure;
    if (!failure.empty()) {
        // One missing detector makes the other useless, so both are dropped and the state never
        // keeps half a pair.
        state.landmarkDetector.reset();
        state.faceDetector.reset();
        // Not "no face found": the store cannot serve this run at all.
        VK_FATAL() << failure;
    }
    LOG(INFO) << "constructors time: " << secondsSince(start) << "s";
    progress(0.02f);
    return 0;
}

void writePipelineIdentity(const HeadPipelineParameters& parameters, Json::Value& modelInfo) {
    modelInfo["pipeline"] = "body_0.3";
    modelInfo["pipeline_subtype"] = headPipelineSubtypeToString(parameters.pipeline_subtype);
}

int locateFace(PipelineState& state, const HeadPipelineParameters& parameters, AvatarData& avatar,
               const ProgressCallback& progress) {
    // Stands outside the try block, so a call in the wrong order is not reported as a face that
    // could not be found.
    VK_CHECK(state.faceDetector && state.landmarkDetector) << "the detectors are built before the face is located";
    // Must be set before findAndAlignFace, which reads it to decide whether the outside mask is
    // made.
    state.relight = parameters.enhance_lighting || parameters.normalize_lighting;
    const auto start = std::chrono::steady_clock::now();
    try {
        findAndAlignFace(state, parameters, avatar.modelInfo);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Cannot locate and crop the face: " << describe(e);
        releaseFaceLocation(state);
        return kFaceStageFailed;
    } catch (...) {
        LOG(ERROR) << "Cannot locate and crop the face: unknown exception";
        releaseFaceLocation(state);
        return kFaceStageFailed;
    }
    LOG(INFO) << "from image 2 roi time: " << secondsSince(start) << "s";
    // Reported only on success, and outside the try block, so an exception from the callback is
    // not mistaken for a failed search.
    progress(0.03f);
    return 0;
}

}  // namespace velkora
