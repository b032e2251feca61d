#pragma once
// The stand-in networks and models, one function each, so that any one of them can
// be replaced by a better stand-in without touching the others. Each returns the
// bytes of one file in the format its reader expects; most are content-blind
// (constant outputs), with the shapes their callers check.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "velkora/demo_resources/demo_resources.h"
#include "velkora/faces/landmark_files.h"

namespace velkora::demo {

// Face analysis, converted from the trained networks of @vladmandic/face-api
// (face_api_networks.h): the SSD face detector at 300 x 300; both landmark stages run
// its 68-point network, stage 1 on the box, stage 2 on the face aligned onto the
// network's mean answer.
std::string faceDetectorNetwork(const DemoOptions& options);
// Both stages with their mean shapes and settings.
LandmarkFiles landmarkStageFiles(const DemoOptions& options);

// Classifiers of the binary format: gender and age converted from face-api's
// age-and-gender network; race a constant (white), as no trained one is to be had.
std::string genderClassifierNetwork(const DemoOptions& options);
std::string raceClassifierNetwork(const DemoOptions& options);
std::string ageClassifierNetwork(const DemoOptions& options);

// Engine graphs. The head network (both head files) carries the aligned face into
// the bald texture and predicts an average bald head (head_shape.h) with a hair cap,
// the turned one (`turned`) with a wider nose;
// hair segmentation marks the scalp, cloth segmentation below the chin, where they
// differ in colour from the cheeks; relighting returns grey; the body-shape network the mean
// shape (zeros).
// The face-edit classifiers detect glasses and stubble and accept the removal, so a
// requested edit runs every network; removals paint skin colour.
std::string headNetwork(const DemoOptions& options, bool turned);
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

// The head-rotation predictor: the angle in degrees about the vertical axis from the 68
// landmarks, positive when the face turns towards its own left; fitted on 3-D faces
// turned through known angles and seen by a portrait camera.
std::string rotationModel(const DemoOptions& options);

// The mannequin's 68 landmark places about the head's centre (metres, y up, facing +z).
std::vector<cv::Point3d> centredFaceLandmarkPlaces();
// A face of 68 points about the head's centre turned (yaw about the vertical axis, then
// pitch and roll, degrees) and seen by a pinhole camera `cameraDistance` metres in front
// of it: pixels of a 1280 x 960 image, y down.
std::vector<cv::Point2f> turnedFaceLandmarks(const std::vector<cv::Point3d>& face, double yawDegrees,
                                             double pitchDegrees, double rollDegrees, double cameraDistance);

}  // namespace velkora::demo
