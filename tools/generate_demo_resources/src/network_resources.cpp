/*
 * Fills a resource set with the networks and the small text files that go with them, keyed by
 * path. The public function runs four group functions in turn, each of which builds its contents
 * from the same options and hands them to one insertion helper. That helper insists on new names,
 * so the groups must not overlap with each other or with what the caller already put in the set.
 */
#include "network_resources.h"

#include "face_api_networks.h"

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_classifiers.h"
#include "velkora/faces/hair_segmentation.h"
#include "velkora/faces/landmark_files.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {
namespace {

namespace rn = resource_names;

// The bytes are taken by value and moved on, so callers can pass temporaries without a copy. An
// existing name makes emplace report false and the check fails; the entry already there is not
// overwritten.
void put(ResourceSet& out, const std::string& name, std::string bytes) {
    VK_CHECK(out.emplace(name, std::move(bytes)).second) << name << " is built twice";
}

// The licence of the trained networks, beside them.
constexpr const char* kFaceApiLicence = "LICENSE-face-api.txt";

// The frame of the gender and age crops: face-api's mean answer framed as its own
// age-and-gender crop, in the classifiers' 128 x 128 input.
std::string ageGenderTemplateText() {
    constexpr int kSide = 128;
    // The first line is the frame's size, "128 128", and the landmarks follow. Both use kSide, so
    // the size stated and the frame the points are laid out in stay in step.
    return std::to_string(kSide) + " " + std::to_string(kSide) + "\n" +
           meanShapeText(ageGenderFrame(faceApiMeanShape(), kSide));
}

void addFaceAnalysis(ResourceSet& out, const DemoOptions& o) {
    namespace names = rn::face_analysis;
    put(out, joinPath(names::kFolder, names::kFaceDetectorNet), faceDetectorNetwork(o));
    // These names go in as they come, without joining the folder, unlike the entries around them.
    // The non-const reference lets the bytes be moved out of the temporary list.
    for (auto& [name, bytes] : landmarkDetectorFiles(landmarkStageFiles(o))) put(out, name, std::move(bytes));
    put(out, joinPath(names::kFolder, kFaceApiLicence), faceApiLicence());
}

// Each classifier has its own scope because the alias names stands for a different namespace in
// each; the same short name, such as kNetwork, therefore leads to a different constant.
void addClassifiers(ResourceSet& out, const DemoOptions& o) {
    {
        namespace names = rn::gender_classification;
        put(out, joinPath(names::kFolder, names::kNetworkFolder, names::kNetwork), genderClassifierNetwork(o));
        put(out, joinPath(names::kFolder, names::kCanonicLandmarks), ageGenderTemplateText());
        put(out, joinPath(names::kFolder, kFaceApiLicence), faceApiLicence());
    }
    {
        namespace names = rn::race_classification;
        put(out, joinPath(names::kFolder, names::kNetworkFolder, names::kNetwork), raceClassifierNetwork(o));
    }
    {
        namespace names = rn::age_classification;
        // Age and gender use the same template text and licence, stored once under each folder.
        // The folder in the key has to differ, or the second copy would fail as a duplicate.
        put(out, joinPath(names::kFolder, names::kNetworkFolder, names::kNetwork), ageClassifierNetwork(o));
        put(out, joinPath(names::kFolder, names::kCanonicLandmarks), ageGenderTemplateText());
        put(out, joinPath(names::kFolder, kFaceApiLicence), faceApiLicence());
    }
    {
        namespace names = rn::hair_segmentation;
        put(out, joinPath(names::kResourcesFolder, names::kFolder, names::kNetworkFolder, names::kNetwork),
            hairSegmentationNetwork(o));
        // The landmarks are laid out for a square frame of the segmenter's own resolution, so they
        // follow if that constant changes.
        put(out, joinPath(names::kResourcesFolder, names::kFolder, names::kCanonicLandmarks),
            canonicLandmarksText(HairSegmenter::resolution, HairSegmenter::resolution));
    }
}

void addEngineNetworks(ResourceSet& out, const DemoOptions& o) {
    {
        namespace names = rn::relighting;
        put(out, joinPath(names::kFolder, names::kRgbNet), relightingRgbNetwork(o));
        put(out, joinPath(names::kFolder, names::kMixNet), relightingMixNetwork(o));
    }
    namespace names = rn::deep_learning;
    // Adds the shared folder, so the calls below give only a file name and its contents.
    auto network = [&](const char* file, std::string bytes) {
        put(out, joinPath(names::kFolder, file), std::move(bytes));
    };
    // Both head networks come from one builder; the flag selects the rotated variant, and it has
    // to match the name the bytes are stored under.
    network(names::kHeadNet, headNetwork(o, false));
    network(names::kRotatedHeadNet, headNetwork(o, true));
    network(names::kClothSegmentationNet, clothSegmentationNetwork(o));
    network(names::kBodyShapeNet, bodyShapeNetwork(o));
    network(names::kGlassesDetectionNet, glassesDetectionNetwork(o));
    network(names::kStubbleDetectionNet, stubbleDetectionNetwork(o));
    network(names::kGlassesCheckNet, glassesCheckNetwork(o));
    network(names::kSmileRemovalNet, smileRemovalNetwork(o));
    network(names::kGlassesRemovalNet, glassesRemovalNetwork(o));
    network(names::kStubbleRemovalNet, stubbleRemovalNetwork(o));
}

void addGradientBoostedModels(ResourceSet& out, const DemoOptions& o) {
    {
        namespace names = rn::rotation_predictor;
        put(out, joinPath(names::kFolder, names::kModel), rotationModel(o));
    }
    // The body-shape predictors are fitted on the body model, with the body resources.
}

}  // namespace

// Adds to the set without clearing it, so entries from other builders stay.
void addNetworkResources(ResourceSet& out, const DemoOptions& options) {
    addFaceAnalysis(out, options);
    addClassifiers(out, options);
    addEngineNetworks(out, options);
    addGradientBoostedModels(out, options);
}

}  // namespace velkora::demo
