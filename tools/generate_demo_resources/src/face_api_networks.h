#pragma once
// The trained networks of @vladmandic/face-api converted into the library's layers, with
// the program's input and output conventions folded in. The store's networks are these
// at the program's input sizes; the tests also build them at the source's input sizes
// to compare them with the source run by TensorFlow.js.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tfjs_weights.h"

namespace velkora::demo {

// The SSD's anchors for a square input of `inputSide` pixels, as (ymin, xmin, ymax,
// xmax) fractions of the input in the order of the box predictors' outputs: the
// feature maps of the six predictors, then rows, columns and boxes per place. Their
// sizes in pixels are those of the trained 512 x 512 input at any input size.
std::vector<cv::Vec4f> ssdAnchors(cv::Size input);
std::vector<cv::Vec4f> ssdAnchors(int inputSide);

// Input "data": B, G, R minus (104, 177, 123) at inputSide x inputSide; the network
// runs on it resized to each of `networkSizes` (the store's detector takes 300 and runs
// it at the 512 it was trained at, and at 384 x 512 and 512 x 384); output
// "detection_out" 1 x 1 x N x 7 (image, label 1, confidence, x1, y1, x2, y2 as
// fractions of the input) of all runs after non-maximum suppression at IoU 0.5.
std::string convertFaceDetector(const TfjsWeights& ssd, int inputSide, const std::vector<cv::Size>& networkSizes);

// A move of each landmark coordinate in proportion to a measure of the uncorrected
// answer: `measure` (1 x 136 CV_64F) weighs its 136 coordinates, `slope` (136 values)
// is each coordinate's move per unit of the measure.
struct CorrectionSlope {
    cv::Mat measure;
    const float* slope = nullptr;
};

// The 68-point network on an input "Image" of `resolution` pixels, B, G, R in [-1, 1]
// (and "HeatMap" when `withHeatMap`, read and ignored): the source network sees the
// centre 112 x 112 of it; the output "landmarks" holds 136 offsets from `meanShape`
// (68 x 2, pixels of the input), each moved by `correction` (136 values, or none) and
// by every slope times its measure, all measures taken of the uncorrected answer in
// pixels of the input. `resolution` - 112 must be even.
std::string convertLandmarkNetwork(const TfjsWeights& landmarks, int resolution, const cv::Mat& meanShape,
                                   bool withHeatMap, const float* correction = nullptr,
                                   const std::vector<CorrectionSlope>& slopes = {});

// Age and gender from a crop "input_1" of inputSide pixels, R, G, B in [-1, 1], resized
// to the source's 112 inside. Gender: softmax scores ("female", "male"). Age: the
// regressed age in years as layer "age", then the scores ("child", "not_child") as
// sigmoid of -+(age - kChildAgeLimit) / kChildAgeScale. A child is under 13: on the
// crop aligned by the face's points the regressed age of an adult scatters by about 5
// years (on the sample portraits, 2 years younger than the source's own on its boxes),
// and a teenager takes an adult's body.
inline constexpr float kChildAgeLimit = 13.0f;
inline constexpr float kChildAgeScale = 2.0f;
std::string convertGenderClassifier(const TfjsWeights& ageGender, int inputSide);
std::string convertAgeClassifier(const TfjsWeights& ageGender, int inputSide);

// face-api's mean answer of its 68-point network, in its 112 x 112 input frame (68 x 2).
cv::Mat faceApiMeanShape();

// The source's framing of the age-and-gender crop applied to a set of 68 points: their
// bounding box grown by 20 % of its size on each axis, padded to a square about its
// centre; the points in a side x side frame of that square.
cv::Mat ageGenderFrame(const cv::Mat& points, int side);

// The converted networks' weights from the installed package, read once.
const TfjsWeights& faceApiDetectorWeights();
const TfjsWeights& faceApiLandmarkWeights();
const TfjsWeights& faceApiAgeGenderWeights();

}  // namespace velkora::demo
