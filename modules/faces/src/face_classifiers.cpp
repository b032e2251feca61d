#include "velkora/faces/face_classifiers.h"

#include "classifier_support.h"
#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/utils/path_utils.h"

namespace velkora {
namespace {

namespace gender = resource_names::gender_classification;
namespace race = resource_names::race_classification;
namespace age = resource_names::age_classification;

// Scores of a two-class network, checked, and the chosen class.
int twoClassIndex(const cv::Mat& scores, std::pair<float, float>* out) {
    VK_CHECK(scores.size() == cv::Size(2, 1));
    VK_CHECK(scores.type() == CV_32F);
    const int index = classifier::argMax(scores);
    if (out) *out = {scores.at<float>(0), scores.at<float>(1)};
    return index;
}

// Aligns the face to the classifier's landmarks and classifies the crop; the outputs are
// written only when the classification succeeded.
template <typename Classifier, typename Scores>
int alignAndClassify(Classifier& c, const cv::Mat& image, const std::vector<cv::Point2f>& landmarks,
                     cv::Mat& imageROI, Scores* scores, cv::Mat* transform) {
    cv::Mat localTransform;
    classifier::alignCrop(image, landmarks, c.canonicLandmarks, Classifier::resolution, imageROI, localTransform);
    const int index = c.classifyRoi(imageROI, scores);
    if (transform) *transform = localTransform;
    return index;
}

}  // namespace

GenderClassifier::GenderClassifier()
    : GenderClassifier(joinPath(gender::kFolder, gender::kNetworkFolder, gender::kNetwork),
                       joinPath(gender::kFolder, gender::kCanonicLandmarks), true) {}

GenderClassifier::GenderClassifier(const std::string& networkName, const std::string& templateName,
                                   bool fromResources) {
    cv::Mat table;
    classifier::load(networkName, &templateName, fromResources, net, table);
    canonicLandmarks = classifier::templateInFrame(table, resolution);
    classNames = {"female", "male"};
}

int GenderClassifier::classify(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                               std::pair<float, float>* scores, cv::Mat* transform) {
    return alignAndClassify(*this, image, landmarks, imageROI, scores, transform);
}

int GenderClassifier::classifyRoi(const cv::Mat& imageROI, std::pair<float, float>* scores) {
    const cv::Mat output = classifier::forward(net, imageROI, resolution, classifier::ChannelCheck::ColorOrGray);
    return twoClassIndex(output, scores);
}

RaceClassifier::RaceClassifier() : RaceClassifier(joinPath(race::kFolder, race::kNetworkFolder, race::kNetwork), true) {}

RaceClassifier::RaceClassifier(const std::string& networkName, bool fromResources) {
    cv::Mat unused;
    classifier::load(networkName, nullptr, fromResources, net, unused);
    canonicLandmarks = getCanonicalLandmarks(cv::Size(resolution, resolution));
    classNames = {"white", "black", "asian"};
}

int RaceClassifier::classify(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                             cv::Mat* scores, cv::Mat* transform) {
    return alignAndClassify(*this, image, landmarks, imageROI, scores, transform);
}

int RaceClassifier::classifyRoi(const cv::Mat& imageROI, cv::Mat* out) {
    const cv::Mat scores = classifier::forward(net, imageROI, resolution, classifier::ChannelCheck::ColorOrGray);
    VK_CHECK(scores.size() == cv::Size(classNames.size(), 1));
    VK_CHECK(scores.type() == CV_32F);
    const int index = classifier::argMax(scores);
    if (out) {
        VK_CHECK(scores.type() == CV_32FC1);
        VK_CHECK(scores.rows == 1);
        if (scores.cols != static_cast<int>(classNames.size())) VK_FATAL() << "Check failed: scores.cols == classNames.size() ";
        *out = scores;
    }
    return index;
}

AgeClassifier::AgeClassifier()
    : AgeClassifier(joinPath(age::kFolder, age::kNetworkFolder, age::kNetwork),
                    joinPath(age::kFolder, age::kCanonicLandmarks), true) {}

AgeClassifier::AgeClassifier(const std::string& networkName, const std::string& templateName, bool fromResources) {
    cv::Mat table;
    classifier::load(networkName, &templateName, fromResources, net, table);
    canonicLandmarks = classifier::templateInFrame(table, resolution);
    classNames = {"child", "not_child"};
}

int AgeClassifier::classify(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                            std::pair<float, float>* scores, cv::Mat* transform) {
    return alignAndClassify(*this, image, landmarks, imageROI, scores, transform);
}

int AgeClassifier::classifyRoi(const cv::Mat& imageROI, std::pair<float, float>* scores) {
    const cv::Mat output = classifier::forward(net, imageROI, resolution, classifier::ChannelCheck::Color);
    return twoClassIndex(output, scores);
}

void classifyGender(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value* modelInfo,
                    int* genderCode) {
    GenderClassifier classifier;
    cv::Mat imageROI;
    std::pair<float, float> scores;
    const int index = classifier.classify(image, landmarks, imageROI, &scores);
    if (modelInfo) {
        (*modelInfo)["gender"] = classifier.classNames[size_t(index)];
        (*modelInfo)["gender_confidence"] = double(index == 0 ? scores.first : scores.second);
    }
    if (genderCode) *genderCode = index == 0 ? 2 : 1;
}

void classifyRace(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& modelInfo) {
    RaceClassifier classifier;
    cv::Mat imageROI, scores(1, 3, CV_32F);
    const int index = classifier.classify(image, landmarks, imageROI, &scores);
    modelInfo["race"] = classifier.classNames[size_t(index)];
    modelInfo["race_confidence"] = double(scores.at<float>(index));
    for (size_t i = 0; i < classifier.classNames.size(); ++i)
        modelInfo["races"][classifier.classNames[i]] = double(scores.at<float>(int(i)));
}

void classifyAge(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, Json::Value& modelInfo) {
    AgeClassifier classifier;
    cv::Mat imageROI;
    std::pair<float, float> scores;
    const int index = classifier.classify(image, landmarks, imageROI, &scores);
    modelInfo["age"] = classifier.classNames[size_t(index)];
    modelInfo["age_confidence"] = double(index == 0 ? scores.first : scores.second);
}

}  // namespace velkora
