#include "velkora/faces/face_search.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "landmark_fixtures.h"

namespace velkora {
namespace {

using namespace velkora::testing;

// Detector and landmark stages that follow the image, read from one store.
class FaceSearch : public ::testing::Test {
protected:
    void SetUp() override {
        registerContentLayers();
        FixtureStore store;
        store.write("face_analysis/facenet.bin",
                    writeNet(netOf({"data"}, {layerRecord(1, "detection_out", "TestFaceFinder", {}, {{0, 0}})})));
        writeLandmarkFiles(store, contentLandmarkFiles());
        store.pack();
        faceDetector = std::make_unique<FaceDetector>();
        landmarkDetector = std::make_unique<LandmarkDetector>();
    }
    cv::Mat search(const cv::Mat& photo, float threshold = 1.0f, cv::Mat* aligned = nullptr,
                   cv::Mat* alignedPoints = nullptr) {
        std::vector<cv::Point2f> points{{1, 2}};
        detectFaceAllOrientations(photo, *faceDetector, *landmarkDetector, points, aligned, alignedPoints, threshold);
        return cv::Mat(points, true).reshape(1, static_cast<int>(points.size()));
    }
    std::unique_ptr<FaceDetector> faceDetector;
    std::unique_ptr<LandmarkDetector> landmarkDetector;
};

cv::Mat greyPhoto(int rows, int cols) { return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(127)); }

cv::Rect boundsOf(const cv::Mat& mask) {
    std::vector<cv::Point> pixels;
    cv::findNonZero(mask, pixels);
    return cv::boundingRect(pixels);
}

// The points cover `face` and run from the eyebrows near the mark to the chin away from it.
void expectOnFace(const cv::Mat& points, const cv::Rect& face, cv::Point2f mark, const std::string& name) {
    ASSERT_EQ(points.rows, 68) << name;
    double minX, maxX, minY, maxY;
    cv::minMaxLoc(points.col(0), &minX, &maxX);
    cv::minMaxLoc(points.col(1), &minY, &maxY);
    const cv::Rect2d bounds(minX, minY, maxX - minX, maxY - minY);
    EXPECT_NEAR(bounds.x, face.x, 4) << name;
    EXPECT_NEAR(bounds.y, face.y, 4) << name;
    EXPECT_NEAR(bounds.br().x, face.br().x, 4) << name;
    EXPECT_NEAR(bounds.br().y, face.br().y, 4) << name;
    const auto at = [&](int i) { return cv::Point2f(points.at<float>(i, 0), points.at<float>(i, 1)); };
    EXPECT_GT(cv::norm(at(8) - mark), 1.8 * cv::norm(at(19) - mark)) << name;
    EXPECT_GT(cv::norm(at(8) - mark), 1.8 * cv::norm(at(24) - mark)) << name;
}

TEST_F(FaceSearch, ReturnsLandmarksInPixelsOfTheInputPhotoForEveryOrientation) {
    cv::Mat upright = greyPhoto(480, 640);
    drawFace(upright, cv::Rect(260, 165, 120, 150));
    struct Case {
        const char* name;
        int rotation;  // -1: as it is
    };
    const Case cases[] = {{"upright", -1},
                          {"top to the left", cv::ROTATE_90_COUNTERCLOCKWISE},
                          {"top to the right", cv::ROTATE_90_CLOCKWISE},
                          {"upside down", cv::ROTATE_180}};
    for (const Case& c : cases) {
        cv::Mat photo;
        if (c.rotation < 0)
            photo = upright;
        else
            cv::rotate(upright, photo, c.rotation);
        cv::Mat channels[3];
        cv::split(photo, channels);
        const cv::Rect face = boundsOf(channels[0] > 200);
        const cv::Rect mark = boundsOf(channels[2] < 60);
        cv::Mat aligned, alignedPoints;
        const cv::Mat points = search(photo, 1.0f, &aligned, &alignedPoints);
        expectOnFace(points, face, (mark.tl() + mark.br()) * 0.5, c.name);
        EXPECT_EQ(aligned.size(), cv::Size(1024, 1024)) << c.name;
        EXPECT_EQ(alignedPoints.size(), cv::Size(1, 68)) << c.name;
        EXPECT_EQ(alignedPoints.type(), CV_32FC2) << c.name;
    }
}

TEST_F(FaceSearch, AnUprightFaceEndsTheSearchBeforeTheTurnedOnes) {
    // The sideways face is larger and would win any vote; it is never looked at.
    cv::Mat photo = greyPhoto(600, 800);
    drawFace(photo, cv::Rect(60, 200, 100, 125));
    cv::Mat sideways = greyPhoto(300, 240);
    drawFace(sideways, cv::Rect(0, 0, 240, 300));
    cv::rotate(sideways, sideways, cv::ROTATE_90_COUNTERCLOCKWISE);
    sideways.copyTo(photo(cv::Rect(400, 150, 300, 240)));
    expectOnFace(search(photo), cv::Rect(60, 200, 100, 125), cv::Point2f(110, 232), "upright");
}

TEST_F(FaceSearch, MainFaceIsTheLargerOfTwo) {
    cv::Mat photo = greyPhoto(600, 800);
    drawFace(photo, cv::Rect(100, 200, 80, 100));
    drawFace(photo, cv::Rect(450, 150, 160, 200));
    expectOnFace(search(photo), cv::Rect(450, 150, 160, 200), cv::Point2f(530, 202), "larger");
}

TEST_F(FaceSearch, NoUsableFaceLeavesTheOutputsEmptyOrUntouched) {
    cv::Mat withFace = greyPhoto(480, 640);
    drawFace(withFace, cv::Rect(260, 165, 120, 150));
    for (const auto& [photo, threshold] : {std::pair{greyPhoto(480, 640), 1.0f}, std::pair{withFace, 1e9f}}) {
        cv::Mat aligned(2, 2, CV_8U, cv::Scalar(5)), alignedPoints(3, 3, CV_8U, cv::Scalar(6));
        EXPECT_EQ(search(photo, threshold, &aligned, &alignedPoints).rows, 0);
        EXPECT_EQ(aligned.size(), cv::Size(2, 2));
        EXPECT_EQ(alignedPoints.size(), cv::Size(3, 3));
    }
}

TEST(FaceSearchRules, BestCandidateIsStrictlyBetterInSearchOrder) {
    struct Case {
        const char* name;
        std::vector<float> qualities[4];
        int lastIndex;
        bool found;
        int index;
    };
    const Case cases[] = {
        {"nothing", {{}, {}, {}, {}}, 3, false, 0},
        {"higher quality wins", {{}, {1.2f}, {1.5f, 1.1f}, {}}, 3, true, 2},
        {"equal qualities: the earlier orientation", {{}, {1.5f}, {1.5f}, {1.5f}}, 3, true, 1},
        {"pass 1 looks at the upright photo only", {{}, {2.0f}, {}, {}}, 0, false, 0},
    };
    for (const Case& c : cases) {
        int index = 0;
        EXPECT_EQ(detail::pickBestCandidate(c.qualities, c.lastIndex, index), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(index, c.index) << c.name;
        }
    }
}

TEST(FaceSearchRules, MainFaceVote) {
    // Rows: quality, distance from the centre in x and in y, size; the photo is 640 x 480.
    struct Case {
        const char* name;
        std::vector<cv::Vec4f> faces;
        std::size_t mainFace;
    };
    const Case cases[] = {
        {"equal but for quality", {{1.1f, 10, 10, 20}, {1.4f, 10, 10, 20}}, 1},
        {"all equal: the first", {{1.4f, 10, 10, 20}, {1.4f, 10, 10, 20}}, 0},
        // 1 - 0.5 - 0.5 + 0.1 for the larger face.
        {"larger and better beats nearer the centre", {{1.1f, 0, 0, 20}, {1.4f, 200, 150, 30}}, 1},
        {"larger but worse loses to nearer", {{1.4f, 0, 0, 20}, {1.1f, 200, 150, 30}}, 0},
        {"size ratio of 1.3 is no difference", {{1.1f, 0, 0, 20}, {1.4f, 0, 0, 26}}, 1},
        {"near the centre by less than 12%", {{1.4f, 70, 50, 20}, {1.1f, 0, 0, 20}}, 0},
        {"most wins of three", {{1.0f, 300, 200, 10}, {1.2f, 0, 0, 20}, {1.1f, 0, 0, 20}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::chooseMainFace(c.faces, 640, 480), c.mainFace) << c.name;
}

TEST(FaceSearchRules, FaceStatistics) {
    const cv::Mat small = templateAt(512), large = templateAt(1024);
    const cv::Vec4f a = detail::faceStatistics(small.reshape(2, 68), 1.5f, 512, 512);
    const cv::Vec4f b = detail::faceStatistics(large.reshape(2, 68), 2.0f, 512, 512);
    EXPECT_EQ(a[0], 1.5f);
    const cv::Scalar mean = cv::mean(small.reshape(2, 68));
    EXPECT_NEAR(a[1], std::abs(mean[0] - 256), 1e-3);
    EXPECT_NEAR(a[2], std::abs(mean[1] - 256), 1e-3);
    // Size grows with the face's scale, whatever its place.
    EXPECT_NEAR(b[3] / a[3], 2.0f, 1e-4);
    EXPECT_GT(a[3], 10.0f);
}

}  // namespace
}  // namespace velkora
