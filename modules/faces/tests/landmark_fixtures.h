#pragma once
// The six landmark files of a fixture store: stage networks written in the binary
// format, mean shapes as text tables and settings as JSON.

#include <sstream>
#include <string>

#include "content_layers.h"
#include "faces_test_support.h"
#include "velkora/faces/face_alignment.h"

namespace velkora::testing {

struct LandmarkFiles {
    std::string stage0, meanShape0, config0, stage1, meanShape1, config1;
};

inline std::string meanShapeText(const cv::Mat& mean) {
    std::ostringstream s;
    s.precision(9);
    for (int i = 0; i < mean.rows; ++i) s << mean.at<float>(i, 0) << " " << mean.at<float>(i, 1) << "\n";
    return s.str();
}

inline std::string configText(int resolution) {
    return "{\n  // side of the stage's input\n  \"resolution\": " + std::to_string(resolution) + "\n}\n";
}

inline cv::Mat templateAt(int resolution) { return getCanonicalLandmarks(cv::Size(resolution, resolution)); }

// A stage whose output is `offsets` (136 values) whatever it sees.
inline std::string constantStage(const std::vector<float>& offsets, bool second) {
    return second ? constantNetBytes({"Image", "HeatMap"}, "points", offsets, {1, 136})
                  : constantNetBytes({"Image"}, "points", offsets, {1, 136});
}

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
    return {contentStage(templateAt(64), false), meanShapeText(templateAt(64)), configText(64),
            contentStage(templateAt(128), true), meanShapeText(templateAt(128)), configText(128)};
}

inline void writeLandmarkFiles(FixtureStore& store, const LandmarkFiles& f) {
    store.write("face_analysis/danv2_stage1r.bin", f.stage0);
    store.write("face_analysis/danv2_mean_shape1.csv", f.meanShape0);
    store.write("face_analysis/danv2_config1.json", f.config0);
    store.write("face_analysis/danv2_stage2r.bin", f.stage1);
    store.write("face_analysis/danv2_mean_shape2.csv", f.meanShape1);
    store.write("face_analysis/danv2_config2.json", f.config1);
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
