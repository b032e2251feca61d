// The face networks of the demo store judged by dlib's face detector and 68-point
// predictor on the demo photo and on turned, scaled, shifted and mirrored copies of
// it, and the quality filter on it and on pictures without a face.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "demo_store_fixture.h"
#include "dlib_judge.h"
#include "network_resources.h"
#include "velkora/core/testing/outside_judge.h"
#include "velkora/faces/face_detector.h"
#include "velkora/faces/face_search.h"
#include "velkora/faces/landmark_detector.h"
#include "velkora/utils/image_resize.h"

namespace velkora {
namespace {

cv::Mat demoPhoto() {
#ifdef VELKORA_DEMO_PHOTO
    return cv::imread(VELKORA_DEMO_PHOTO, cv::IMREAD_COLOR);
#else
    return cv::Mat();
#endif
}

std::vector<cv::Point2f> toPoints(const cv::Mat& landmarks) {
    std::vector<cv::Point2f> points;
    landmarks.reshape(2, 68).copyTo(points);
    return points;
}

using DemoResources_FaceNetworks = testing::DemoStoreTest;

// One copy of the photo: how it is made, and how to turn it back upright for dlib
// with the map of points from the upright image into the copy.
struct PhotoCopy {
    const char* name;
    std::function<cv::Mat(const cv::Mat&)> make;
    int rotateBack;  // cv::RotateFlags to upright, -1: the copy is upright
};

TEST_F(DemoResources_FaceNetworks, FindTheFaceAndItsPointsAsDlibDoes) {
    const cv::Mat photo = demoPhoto();
    VK_REQUIRE_JUDGE(!photo.empty(), "the demo photo (python3-skimage)");
#ifndef VELKORA_DLIB_SHAPE_PREDICTOR
    VK_REQUIRE_JUDGE(false, "dlib (libdlib-dev, libdlib-data)");
#else
    testing::DlibJudge judge;
    const PhotoCopy copies[] = {
        {"as it is", [](const cv::Mat& p) { return p.clone(); }, -1},
        {"shifted on a larger canvas", [](const cv::Mat& p) {
             cv::Mat canvas(p.rows + 260, p.cols + 420, CV_8UC3, cv::Scalar(150, 160, 170));
             p.copyTo(canvas(cv::Rect(300, 40, p.cols, p.rows)));
             return canvas;
         }, -1},
        {"scaled 0.5x", [](const cv::Mat& p) {
             cv::Mat s;
             cv::resize(p, s, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
             return s;
         }, -1},
        {"scaled 2x", [](const cv::Mat& p) {
             cv::Mat s;
             cv::resize(p, s, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
             return s;
         }, -1},
        {"turned 90 degrees", [](const cv::Mat& p) {
             cv::Mat r;
             cv::rotate(p, r, cv::ROTATE_90_CLOCKWISE);
             return r;
         }, cv::ROTATE_90_COUNTERCLOCKWISE},
        {"turned 180 degrees", [](const cv::Mat& p) {
             cv::Mat r;
             cv::rotate(p, r, cv::ROTATE_180);
             return r;
         }, cv::ROTATE_180},
        {"turned 270 degrees", [](const cv::Mat& p) {
             cv::Mat r;
             cv::rotate(p, r, cv::ROTATE_90_COUNTERCLOCKWISE);
             return r;
         }, cv::ROTATE_90_CLOCKWISE},
        {"mirrored", [](const cv::Mat& p) {
             cv::Mat m;
             cv::flip(p, m, 1);
             return m;
         }, -1},
    };
    FaceDetector faceDetector;
    LandmarkDetector landmarkDetector;
    for (const PhotoCopy& c : copies) {
        SCOPED_TRACE(c.name);
        const cv::Mat copy = c.make(photo);
        cv::Mat landmarks;
        detectFaceAllOrientations(copy, faceDetector, landmarkDetector, landmarks, nullptr, nullptr, 1.0f);
        ASSERT_FALSE(landmarks.empty()) << "our search finds no face";
        const std::vector<cv::Point2f> ours = toPoints(landmarks);
        cv::Point2f centre(0, 0);
        for (const cv::Point2f& p : ours) centre += p / 68.0f;
        // dlib looks at upright faces only: judge a turned copy upright, then turn its points.
        std::vector<cv::Point2f> reference;
        if (c.rotateBack < 0) {
            reference = judge.landmarks(copy, centre);
        } else {
            cv::Mat upright;
            cv::rotate(copy, upright, c.rotateBack);
            const float W = float(copy.cols), H = float(copy.rows);
            const cv::Point2f near = c.rotateBack == cv::ROTATE_90_CLOCKWISE  ? cv::Point2f(H - 1 - centre.y, centre.x)
                                     : c.rotateBack == cv::ROTATE_180         ? cv::Point2f(W - 1 - centre.x, H - 1 - centre.y)
                                                                               : cv::Point2f(centre.y, W - 1 - centre.x);
            reference = judge.landmarks(upright, near);
            for (cv::Point2f& p : reference) {
                const float x = p.x, y = p.y, w = float(upright.cols), h = float(upright.rows);
                if (c.rotateBack == cv::ROTATE_90_COUNTERCLOCKWISE) p = {h - 1 - y, x};
                else if (c.rotateBack == cv::ROTATE_180) p = {w - 1 - x, h - 1 - y};
                else p = {y, w - 1 - x};
            }
        }
        ASSERT_EQ(reference.size(), 68u) << "dlib finds no face";
        const double error = testing::relativeError(ours, reference);
        std::printf("[ judge    ] %-28s mean distance to dlib / inter-ocular distance: %.4f\n", c.name, error);
        // face-api's network and dlib's predictor mark the jaw and brows differently:
        // face-api's own answer lies 0.06 from dlib's on this photo.
        EXPECT_LT(error, 0.11);
    }
#endif
}

// The pipeline's face location stage: the photo at a shorter side of 960 and the
// quality filter's threshold 1.0.
TEST_F(DemoResources_FaceNetworks, PassTheQualityThresholdOnTheDemoPhoto) {
    const cv::Mat photo = demoPhoto();
    VK_REQUIRE_JUDGE(!photo.empty(), "the demo photo (python3-skimage)");
    const float factor = 960.0f / float(std::min(photo.cols, photo.rows));
    const cv::Mat reduced = resizeImagePyramidal(photo, cv::Size(), factor, factor, cv::INTER_CUBIC);
    FaceDetector faceDetector;
    LandmarkDetector landmarkDetector;
    std::vector<cv::Rect> faces;
    std::vector<float> confidences;
    faceDetector.detect(reduced, faces, &confidences);
    ASSERT_EQ(faces.size(), 1u);
    const float confidence = confidences[0];
    landmarkDetector.detectForFaces(reduced, faces, confidences, 1.0f);
    ASSERT_EQ(confidences.size(), 1u) << "the face's quality does not pass 1.0";
    std::printf("[ quality  ] detector confidence %.3f, quality %.3f\n", confidence, confidences[0]);
    EXPECT_GT(confidences[0], 1.0f);
}

// Pictures without a face: whatever the detector proposes fails the quality filter
// in every orientation.
TEST_F(DemoResources_FaceNetworks, FindNoFaceWhereThereIsNone) {
    const cv::Mat photo = demoPhoto();
    VK_REQUIRE_JUDGE(!photo.empty(), "the demo photo (python3-skimage)");
    const std::string folder = std::string(VELKORA_DEMO_PHOTO).substr(0, std::string(VELKORA_DEMO_PHOTO).rfind('/'));
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 255);
    const std::pair<const char*, cv::Mat> pictures[] = {
        {"flat grey", cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(127))},
        {"noise", noise},
        {"coffee", cv::imread(folder + "/coffee.png", cv::IMREAD_COLOR)},
        {"a cat", cv::imread(folder + "/chelsea.png", cv::IMREAD_COLOR)},
    };
    FaceDetector faceDetector;
    LandmarkDetector landmarkDetector;
    for (const auto& [name, picture] : pictures) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(picture.empty());
        cv::Mat landmarks;
        detectFaceAllOrientations(picture, faceDetector, landmarkDetector, landmarks, nullptr, nullptr, 1.0f);
        EXPECT_TRUE(landmarks.empty());
    }
}

}  // namespace
}  // namespace velkora
