#include "velkora/faces/face_classifiers.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "faces_test_support.h"
#include "velkora/faces/face_alignment.h"

namespace velkora {
namespace {

using testing::checkMessage;
using testing::FixtureStore;

const char kGenderNet[] = "gender_classification/network/model_rounded.bin";
const char kGenderTemplate[] = "gender_classification/canonic_landmarks.csv";
const char kRaceNet[] = "race_classification/network/model_rounded.bin";
const char kAgeNet[] = "age_classification/network/model_rounded.bin";
const char kAgeTemplate[] = "age_classification/canonic_landmarks.csv";

std::string scoresNet(const std::vector<float>& scores, const char* input = "input_1") {
    return constantNetBytes({input}, "scores", scores, {1, int(scores.size())});
}

void writeClassifiers(FixtureStore& store, const std::vector<float>& gender, const std::vector<float>& race,
                      const std::vector<float>& age) {
    store.write(kGenderNet, scoresNet(gender));
    store.write(kGenderTemplate, canonicLandmarksText(256, 256));
    store.write(kRaceNet, scoresNet(race));
    store.write(kAgeNet, scoresNet(age));
    store.write(kAgeTemplate, canonicLandmarksText(128, 128));
}

// A photo with the face at twice the 128 template's size, shifted by (50, 30).
struct Photo {
    cv::Mat image;
    std::vector<cv::Point2f> landmarks;
};
Photo photo() {
    Photo p;
    p.image = cv::Mat(300, 400, CV_8UC3);
    cv::randu(p.image, 0, 256);
    const cv::Mat t = getCanonicalLandmarks(cv::Size(128, 128));
    for (int i = 0; i < 68; ++i) p.landmarks.emplace_back(2 * t.at<float>(i, 0) + 50, 2 * t.at<float>(i, 1) + 30);
    return p;
}

TEST(FaceClassifiers, TemplatesAreScaledIntoTheCropFrame) {
    const cv::Mat t128 = getCanonicalLandmarks(cv::Size(128, 128));
    struct Case {
        float width, height;
    } cases[] = {{256, 256}, {128, 128}, {127.6f, 128.4f}, {64, 64}};
    for (const Case& c : cases) {
        FixtureStore store;
        store.write(kGenderNet, scoresNet({0.f, 1.f}));
        store.write(kGenderTemplate, canonicLandmarksText(c.width, c.height));
        store.pack();
        const GenderClassifier classifier;
        ASSERT_EQ(classifier.canonicLandmarks.size(), cv::Size(2, 68));
        // Points written in a frame of rounded width 128 are kept as written.
        const double expectedScale = std::lround(c.width) == 128 ? c.width / 128.0 : 1.0;
        EXPECT_LT(cv::norm(classifier.canonicLandmarks, t128 * expectedScale, cv::NORM_INF), 1e-3) << c.width;
    }
    FixtureStore store;
    store.write(kAgeNet, scoresNet({0.f, 1.f}));
    store.write(kAgeTemplate, canonicLandmarksText(128, 256));
    store.write(kRaceNet, scoresNet({0.f, 1.f, 0.f}));
    store.pack();
    EXPECT_EQ(checkMessage([] { AgeClassifier classifier; }),
              "Check failed: width == height Relolution of canonic landmarks is supposed to be square");
    store.write(kAgeTemplate, canonicLandmarksText(0, 0));
    store.pack();
    EXPECT_EQ(checkMessage([] { AgeClassifier classifier; }),
              "Check failed: width > 0 (0 vs. 0) the frame of the canonic landmarks is empty");
    const RaceClassifier race;
    EXPECT_EQ(cv::norm(race.canonicLandmarks, getCanonicalLandmarks(cv::Size(256, 256)), cv::NORM_INF), 0);
}

TEST(FaceClassifiers, ModelInformationAndGenderCode) {
    struct Case {
        std::vector<float> gender, race, age;
        const char *genderName, *raceName, *ageName;
        int code;
    } cases[] = {
        {{0.3f, 0.7f}, {0.2f, 0.1f, 0.7f}, {0.9f, 0.1f}, "male", "asian", "child", 1},
        // Equal scores choose the first class.
        {{0.5f, 0.5f}, {0.4f, 0.4f, 0.2f}, {0.25f, 0.75f}, "female", "white", "not_child", 2},
        {{-2.f, -3.f}, {0.f, 1.f, 0.f}, {0.5f, 0.5f}, "female", "black", "child", 2},
    };
    const Photo p = photo();
    for (const Case& c : cases) {
        FixtureStore store;
        writeClassifiers(store, c.gender, c.race, c.age);
        store.pack();
        Json::Value info(Json::objectValue);
        int code = 0;
        classifyGender(p.image, p.landmarks, &info, &code);
        classifyRace(p.image, p.landmarks, info);
        classifyAge(p.image, p.landmarks, info);
        EXPECT_EQ(info["gender"].asString(), c.genderName);
        EXPECT_EQ(info["gender_confidence"].asDouble(), double(std::max(c.gender[0], c.gender[1])));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(info["race"].asString(), c.raceName);
        EXPECT_EQ(info["race_confidence"].asDouble(), double(*std::max_element(c.race.begin(), c.race.end())));
        ASSERT_EQ(info["races"].size(), 3u);
        EXPECT_EQ(info["races"]["white"].asDouble(), double(c.race[0]));
        EXPECT_EQ(info["races"]["black"].asDouble(), double(c.race[1]));
        EXPECT_EQ(info["races"]["asian"].asDouble(), double(c.race[2]));
        EXPECT_EQ(info["age"].asString(), c.ageName);
        EXPECT_EQ(info["age_confidence"].asDouble(), double(std::max(c.age[0], c.age[1])));
        EXPECT_EQ(info.size(), 7u);
        classifyGender(p.image, p.landmarks, nullptr, nullptr);  // runs, writes nothing
    }
    // A failing classification writes nothing.
    FixtureStore store;
    writeClassifiers(store, {0.f, 1.f, 0.f}, {0.f, 1.f}, {0.f, 1.f, 0.f});
    store.pack();
    Json::Value info(Json::objectValue);
    int code = 7;
    EXPECT_THROW(classifyGender(p.image, p.landmarks, &info, &code), CheckFailure);
    EXPECT_THROW(classifyRace(p.image, p.landmarks, info), CheckFailure);
    EXPECT_THROW(classifyAge(p.image, p.landmarks, info), CheckFailure);
    EXPECT_EQ(info.size(), 0u);
    EXPECT_EQ(code, 7);
}

TEST(FaceClassifiers, CropsAreAlignedByTheLandmarks) {
    FixtureStore store;
    writeClassifiers(store, {0.f, 1.f}, {0.f, 0.f, 1.f}, {1.f, 0.f});
    store.write(kGenderTemplate, canonicLandmarksText(128, 128));
    store.pack();
    const Photo p = photo();
    GenderClassifier gender;
    cv::Mat crop, transform;
    std::pair<float, float> scores;
    EXPECT_EQ(gender.classify(p.image, p.landmarks, crop, &scores, &transform), 1);
    EXPECT_EQ(scores, std::make_pair(0.f, 1.f));
    EXPECT_EQ(crop.size(), cv::Size(128, 128));
    const cv::Mat expected = (cv::Mat_<double>(2, 3) << 0.5, 0, -25, 0, 0.5, -15);
    EXPECT_LT(cv::norm(transform, expected, cv::NORM_INF), 1e-4);
    RaceClassifier race;
    cv::Mat raceScores;
    EXPECT_EQ(race.classify(p.image, p.landmarks, crop, &raceScores, &transform), 2);
    EXPECT_EQ(crop.size(), cv::Size(256, 256));
    EXPECT_EQ(raceScores.size(), cv::Size(3, 1));
    const cv::Mat expectedRace = (cv::Mat_<double>(2, 3) << 1, 0, -50, 0, 1, -30);
    EXPECT_LT(cv::norm(transform, expectedRace, cv::NORM_INF), 1e-4);
}

TEST(FaceClassifiers, ChecksCarryTheirMessages) {
    FixtureStore store;
    writeClassifiers(store, {0.f, 1.f}, {0.f, 0.f, 1.f}, {1.f, 0.f});
    store.write("bad/threeScores.bin", scoresNet({0.f, 1.f, 2.f}));
    store.write("bad/twoScores.bin", scoresNet({0.f, 1.f}));
    store.write("bad/otherInput.bin", scoresNet({0.f, 1.f}, "data"));
    store.write("bad/notANetwork.bin", "not a network");
    store.pack();
    const Photo p = photo();
    std::vector<cv::Point2f> short67 = p.landmarks;
    short67.pop_back();
    GenderClassifier gender;
    cv::Mat crop;
    struct Case {
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {[&] { gender.classifyRoi(cv::Mat(128, 127, CV_8UC3)); },
         "Check failed: imageROI.size() == sz imageROI must be resized to [128 x 128]"},
        {[&] { RaceClassifier().classifyRoi(cv::Mat(128, 128, CV_8UC3)); },
         "Check failed: imageROI.size() == sz imageROI must be resized to [256 x 256]"},
        {[&] { gender.classifyRoi(cv::Mat()); }, "Check failed: !imageROI.empty() "},
        {[&] { gender.classifyRoi(cv::Mat(128, 128, CV_8UC1)); }, "Check failed: imageROI.type() == CV_8UC3 "},
        {[&] { gender.classify(p.image, short67, crop); },
         "Check failed: static_cast<int>(landmarks.size()) == canonicLandmarks.rows "},
        {[&] { gender.classify(cv::Mat(), p.landmarks, crop); }, "Check failed: !image.empty() "},
        {[&] { gender.classify(cv::Mat(300, 400, CV_8UC4), p.landmarks, crop); },
         "Check failed: image.type() == CV_8UC3 "},
        {[&] { GenderClassifier("bad/threeScores.bin", kGenderTemplate, true).classifyRoi(cv::Mat(128, 128, CV_8UC3)); },
         "Check failed: scores.size() == cv::Size(2, 1) "},
        {[&] { RaceClassifier("bad/twoScores.bin", true).classifyRoi(cv::Mat(256, 256, CV_8UC3)); },
         "Check failed: scores.size() == cv::Size(classNames.size(), 1) "},
        {[&] { AgeClassifier("bad/notANetwork.bin", kAgeTemplate, true); },
         "Check failed: net.read(nnBuf.c_str(), nnBuf.size()) Could not load the net from bad/notANetwork.bin"},
        {[&] { GenderClassifier("/nonexistent/net.bin", "/nonexistent/landmarks.csv", false); },
         "Check failed: fin.is_open() /nonexistent/landmarks.csv"},
        {[&] { RaceClassifier("/nonexistent/net.bin", false); },
         "Check failed: net.read(fullCNNPath.c_str()) Could not load the net from /nonexistent/net.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(checkMessage(c.call), c.expected);

    // A forward pass that fails inside the network module still restores the thread count.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(3);
    const int three = cv::getNumThreads();
    GenderClassifier other("bad/otherInput.bin", kGenderTemplate, true);
    EXPECT_THROW(other.classifyRoi(cv::Mat(128, 128, CV_8UC3)), cv::Exception);
    EXPECT_EQ(cv::getNumThreads(), three);
    cv::setNumThreads(threads);
}

}  // namespace
}  // namespace velkora
