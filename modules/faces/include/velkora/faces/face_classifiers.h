#pragma once
// Gender, race and age of the face in a photo: small classifier networks of the
// image library's network module on crops aligned to a 68-point template.
//
// Resources: CLASSIFIER/network/model_rounded.bin and, for gender and age,
// CLASSIFIER/canonic_landmarks.csv: 69 rows of 2 numbers, row 0 the width and height
// of the frame the 68 points below it are given in.

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace velkora {

// Classes "female", "male" on a 128 x 128 crop.
class GenderClassifier {
public:
    static constexpr int resolution = 128;

    // The gender resources, fetched from the process-wide store.
    GenderClassifier();
    // Logical resource names when fromResources, else file paths.
    GenderClassifier(const std::string& networkName, const std::string& templateName, bool fromResources);

    // Aligns the 68 landmarks of an 8-bit BGR photo onto the template and classifies
    // the crop, which lands in imageROI. scores receives both class scores and
    // transform the 2 x 3 similarity from the photo to the crop, when given.
    int classify(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                 std::pair<float, float>* scores = nullptr, cv::Mat* transform = nullptr);
    // For a crop already aligned: the index of the highest score (the first of equal ones).
    int classifyRoi(const cv::Mat& imageROI, std::pair<float, float>* scores = nullptr);

    cv::Mat canonicLandmarks;  // 68 x 2 CV_32F in the crop's pixels
    cv::dnn::Net net;
    std::vector<std::string> classNames;
};

// Classes "white", "black", "asian" on a 256 x 256 crop aligned to the built-in template.
class RaceClassifier {
public:
    static constexpr int resolution = 256;

    RaceClassifier();
    RaceClassifier(const std::string& networkName, bool fromResources);

    // scores receives the 1 x 3 CV_32F score row.
    int classify(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                 cv::Mat* scores = nullptr, cv::Mat* transform = nullptr);
    int classifyRoi(const cv::Mat& imageROI, cv::Mat* scores = nullptr);

    cv::Mat canonicLandmarks;
    cv::dnn::Net net;
    std::vector<std::string> classNames;
};

// Classes "child", "not_child" on a 128 x 128 crop.
class AgeClassifier {
public:
    static constexpr int resolution = 128;

    AgeClassifier();
    AgeClassifier(const std::string& networkName, const std::string& templateName, bool fromResources);

    int classify(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                 std::pair<float, float>* scores = nullptr, cv::Mat* transform = nullptr);
    int classifyRoi(const cv::Mat& imageROI, std::pair<float, float>* scores = nullptr);

    cv::Mat canonicLandmarks;
    cv::dnn::Net net;
    std::vector<std::string> classNames;
};

// Writes "gender" and "gender_confidence" into modelInfo and sets genderCode to 2
// (female) or 1 (male), each when given.
void classifyGender(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value* modelInfo,
                    int* genderCode);
// Writes "race", "race_confidence" and "races" (every class's score).
void classifyRace(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& modelInfo);
// Writes "age" and "age_confidence".
void classifyAge(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& modelInfo);

}  // namespace velkora
