#pragma once
// The stand-in networks and models, one function each, so that any one of them can
// be replaced by a better stand-in without touching the others. Each returns the
// bytes of one file in the format its reader expects; most are content-blind
// (constant outputs), with the shapes their callers check.

#include <string>

#include <opencv2/core.hpp>

#include "velkora/demo_resources/demo_resources.h"

namespace velkora::demo {

// Sides of the landmark stages' square inputs, as their settings files say.
inline constexpr int kLandmarkStage1Resolution = 128;
inline constexpr int kLandmarkStage2Resolution = 128;

// Face analysis: one detection at kDemoFaceBox whatever the photo; stage 1 fits the
// canonical template to the bright region of its crop (a face drawn white on grey
// 127, or the mean shape when there is none); stage 2 keeps its mean shape.
std::string faceDetectorNetwork(const DemoOptions& options);
std::string landmarkStage1Network(const DemoOptions& options);
std::string landmarkStage2Network(const DemoOptions& options);
// The canonical template in the frame of a stage's input.
cv::Mat landmarkStageMeanShape(int resolution);

// Stage 1's regression: the weighted centroid and spread of the crop's blue channel
// (after the normalisation to [-1, 1], so grey 127 weighs nothing) place `mean`'s
// bounding box; the output is the offset of that placement from `mean`.
std::string centroidLandmarkStage(const cv::Mat& mean, int resolution);

// Classifiers of the binary format: female, white, not a child.
std::string genderClassifierNetwork(const DemoOptions& options);
std::string raceClassifierNetwork(const DemoOptions& options);
std::string ageClassifierNetwork(const DemoOptions& options);

// Engine graphs. The head networks predict a bald head of skin colour on a cylinder
// of radius kDemoHeadRadius; hair segmentation finds no hair, cloth segmentation no
// cloth; relighting returns grey; the body-shape network the mean shape (zeros).
// The face-edit classifiers detect glasses and stubble and accept the removal, so a
// requested edit runs every network; removals paint skin colour.
std::string headNetwork(const DemoOptions& options);
std::string rotatedHeadNetwork(const DemoOptions& options);
std::string hairSegmentationNetwork(const DemoOptions& options);
std::string clothSegmentationNetwork(const DemoOptions& options);
std::string relightingRgbNetwork(const DemoOptions& options);
std::string relightingMixNetwork(const DemoOptions& options);
std::string bodyShapeNetwork(const DemoOptions& options);
std::string glassesDetectionNetwork(const DemoOptions& options);
std::string stubbleDetectionNetwork(const DemoOptions& options);
std::string glassesCheckNetwork(const DemoOptions& options);
std::string smileRemovalNetwork(const DemoOptions& options);
std::string glassesRemovalNetwork(const DemoOptions& options);
std::string stubbleRemovalNetwork(const DemoOptions& options);

// Gradient-boosted models: zero head rotation; the body-shape predictor of one gender
// (ten models predicting 0, the mean shape, and an imputer filling in medians),
// name below its folder -> bytes.
std::string rotationModel(const DemoOptions& options);
ResourceSet bodyShapePredictor(const DemoOptions& options);

}  // namespace velkora::demo
