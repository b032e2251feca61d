#pragma once
// Landmark stages that follow the image, and the six landmark files written into a
// fixture store.

#include <string>

#include "content_layers.h"
#include "faces_test_support.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/landmark_files.h"

namespace velkora::testing {

inline cv::Mat templateAt(int resolution) { return getCanonicalLandmarks(cv::Size(resolution, resolution)); }

// A stage that fits the template to the bright region of its input.
inline std::string contentStage(const cv::Mat& mean, bool second) {
    registerContentLayers();
    cv::dnn::LayerParams params;
    params.blobs = {mean.clone()};
    std::vector<NetPin> pins = {{0, 0}};
    if (second) pins.push_back({0, 1});
    return writeNet(netOf(second ? std::vector<std::string>{"Image", "HeatMap"} : std::vector<std::string>{"Image"},
                          {layerRecord(1, "points", "TestLandmarkFinder", params, pins)}));
}

// Both stages follow the image: 64 and 128 pixel inputs.
inline LandmarkFiles contentLandmarkFiles() {
    return {contentStage(templateAt(64), false), meanShapeText(templateAt(64)), stageConfigText(64),
            contentStage(templateAt(128), true), meanShapeText(templateAt(128)), stageConfigText(128)};
}

inline void writeLandmarkFiles(FixtureStore& store, const LandmarkFiles& f) {
    for (const auto& [name, bytes] : landmarkDetectorFiles(f)) store.write(name, bytes);
}

}  // namespace velkora::testing

namespace velkora::testing {

// A face as the content layers see it: white, taller than wide, a cyan mark in
// its upper part.
inline void drawFace(cv::Mat& photo, const cv::Rect& face) {
    cv::rectangle(photo, face, cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(photo, cv::Rect(face.x + face.width / 4, face.y + face.height / 5, face.width / 2, face.height / 8),
                  cv::Scalar(255, 255, 0), cv::FILLED);
}

// The template fitted into `face`, as the landmark layer places it (68x2).
inline cv::Mat templateIn(const cv::Rect2f& face) {
    cv::Mat t = templateAt(512);
    double minX, maxX, minY, maxY;
    cv::minMaxLoc(t.col(0), &minX, &maxX);
    cv::minMaxLoc(t.col(1), &minY, &maxY);
    cv::Mat fitted(68, 2, CV_32F);
    for (int i = 0; i < 68; ++i) {
        fitted.at<float>(i, 0) = float(face.x + face.width * (t.at<float>(i, 0) - minX) / (maxX - minX));
        fitted.at<float>(i, 1) = float(face.y + face.height * (t.at<float>(i, 1) - minY) / (maxY - minY));
    }
    return fitted;
}

}  // namespace velkora::testing
