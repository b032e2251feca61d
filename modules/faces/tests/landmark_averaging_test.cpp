#include <gtest/gtest.h>

#include "landmark_fixtures.h"
#include "velkora/faces/landmark_detector.h"

namespace velkora {
namespace {

using namespace velkora::testing;

LandmarkDetector contentDetector() {
    FixtureStore store;
    writeLandmarkFiles(store, contentLandmarkFiles());
    store.pack();
    return LandmarkDetector();
}

TEST(LandmarkAveraging, JitterBoxes) {
    struct Case {
        cv::Rect face, expanded;
        std::vector<cv::Rect> runs;
    };
    const Case cases[] = {
        {{200, 150, 100, 100},
         {190, 140, 120, 120},
         {{190, 140, 120, 120}, {180, 130, 130, 130}, {190, 130, 130, 130}, {190, 140, 130, 130},
          {180, 140, 130, 130}, {180, 130, 140, 140}}},
        // 100 - 5.5 = 94.5 truncates to 94.
        {{100, 100, 55, 55},
         {94, 94, 66, 66},
         {{94, 94, 66, 66}, {88, 88, 71, 71}, {94, 88, 71, 71}, {94, 94, 71, 71}, {88, 94, 71, 71}, {88, 88, 77, 77}}},
    };
    for (const Case& c : cases) {
        cv::Rect expanded;
        EXPECT_EQ(detail::landmarkJitterBoxes(c.face, expanded), c.runs) << c.face;
        EXPECT_EQ(expanded, c.expanded) << c.face;
    }
}

TEST(LandmarkAveraging, AveragesStableLandmarksOfAFace) {
    LandmarkDetector detector = contentDetector();
    cv::Mat photo(400, 400, CV_8UC3, cv::Scalar::all(127));
    const cv::Rect face(150, 130, 100, 125);
    drawFace(photo, face);
    const cv::Rect box(137, 130, 125, 125);
    for (const bool firstStageOnly : {true, false}) {
        cv::Mat points;
        float spread = -1;
        detector.detect(photo, box, points, firstStageOnly, true, true, true, &spread);
        ASSERT_EQ(points.size(), cv::Size(68, 1));
        ASSERT_EQ(points.type(), CV_32FC2);
        // Six runs on different boxes agree on where the face is.
        EXPECT_GE(spread, 0.0f);
        EXPECT_LT(spread, 0.005f) << firstStageOnly;
        EXPECT_LT(cv::norm(points.reshape(1, 68), templateIn(cv::Rect2f(face)), cv::NORM_INF), 2.5) << firstStageOnly;

        std::vector<cv::Point2f> list;
        detector.detect(photo, box, list, firstStageOnly, true, false, true);
        ASSERT_EQ(list.size(), 68u);
        EXPECT_LT(cv::norm(cv::Mat(list).reshape(1, 68), templateIn(cv::Rect2f(face)), cv::NORM_INF), 2.5);
    }
    cv::Mat points;
    float spread = 0;
    EXPECT_EQ(checkMessage([&] { detector.detect(photo, box, points, true, true, false, true, &spread); }),
              "Check failed: medianStdDev == 0 || medianStdDev != 0 && useAveraging ");
}

TEST(LandmarkAveraging, DetectForFacesKeepsStableFacesAndRatesThem) {
    LandmarkDetector detector = contentDetector();
    cv::Mat photo(400, 600, CV_8UC3, cv::Scalar::all(127));
    drawFace(photo, cv::Rect(150, 130, 100, 125));
    const cv::Rect faceBox(137, 130, 125, 125), emptyBox(400, 130, 125, 125);

    cv::Mat points;
    float spread = 0;
    detector.detect(photo, faceBox, points, true, true, true, true, &spread);
    const float quality = 0.9f * 0.015f / (spread + 1e-6f);
    ASSERT_GT(quality, 1.0f);

    for (const float threshold : {quality * 0.999f, quality}) {
        std::vector<cv::Rect> faces{emptyBox, faceBox};
        std::vector<float> confidences{0.9f, 0.9f};
        std::vector<cv::Mat> landmarks{cv::Mat()};
        detector.detectForFaces(photo, faces, confidences, threshold, &landmarks);
        const bool kept = threshold < quality;  // strictly greater passes
        // The empty box has landmarks that move with the box: it never passes.
        EXPECT_EQ(faces, kept ? std::vector<cv::Rect>{faceBox} : std::vector<cv::Rect>{}) << threshold;
        ASSERT_EQ(confidences.size(), faces.size());
        ASSERT_EQ(landmarks.size(), faces.size());
        if (kept) {
            EXPECT_FLOAT_EQ(confidences[0], quality);
            EXPECT_EQ(landmarks[0].size(), cv::Size(1, 68));
            EXPECT_EQ(landmarks[0].type(), CV_32FC2);
        }
    }

    std::vector<cv::Rect> none;
    std::vector<float> noConfidences;
    detector.detectForFaces(cv::Mat(), none, noConfidences, 1.0f);  // runs nothing, so the empty image is never seen
    EXPECT_TRUE(none.empty());
    std::vector<cv::Rect> one{faceBox};
    EXPECT_EQ(checkMessage([&] { detector.detectForFaces(photo, one, noConfidences, 1.0f); }),
              "Check failed: faces.size() == confidences.size() (1 vs. 0) ");
}

TEST(LandmarkAveraging, RunsTheNetworksOnOneThreadAndRestoresTheCount) {
    LandmarkFiles files = contentLandmarkFiles();
    files.config1 = "{}";
    FixtureStore store;
    writeLandmarkFiles(store, files);
    store.pack();
    LandmarkDetector detector;
    cv::Mat photo(300, 300, CV_8UC3, cv::Scalar::all(127));
    drawFace(photo, cv::Rect(100, 80, 100, 125));
    const int before = cv::getNumThreads();
    cv::setNumThreads(3);
    const int three = cv::getNumThreads();
    cv::Mat points;
    TestLandmarkFinderLayer::threadsSeen = 0;
    detector.detect(photo, cv::Rect(87, 80, 125, 125), points, true, true, true, true);
    EXPECT_EQ(TestLandmarkFinderLayer::threadsSeen, 1);
    EXPECT_EQ(cv::getNumThreads(), three);
    // Stage 2 has no resolution: the check fails after the count was lowered.
    EXPECT_THROW(detector.detect(photo, cv::Rect(87, 80, 125, 125), points, false, true, true, true), CheckFailure);
    EXPECT_EQ(cv::getNumThreads(), three);
    cv::setNumThreads(before);
}

}  // namespace
}  // namespace velkora
