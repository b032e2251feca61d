#pragma once
// Text files of the landmark tables that the face components read: a classifier's or
// segmenter's canonic landmarks (the frame as row 0, then 68 points), a landmark
// stage's mean shape (68 points) and its JSON settings, and the six files of the
// landmark detector under their resource names.
// Used by tests and the demo-resource generator, not by the program.

#include <map>
#include <string>

#include <opencv2/core.hpp>

namespace velkora {

// The canonical template in a frame of width x height, with that frame as row 0.
std::string canonicLandmarksText(float width, float height);

// One "x y" line per row of a 68x2 CV_32F table.
std::string meanShapeText(const cv::Mat& mean);

// A landmark stage's settings: the side of its square input.
std::string stageConfigText(int resolution);

struct LandmarkFiles {
    std::string stage0, meanShape0, config0, stage1, meanShape1, config1;
};

// Resource name -> bytes of the six files, as the default LandmarkDetector reads them.
std::map<std::string, std::string> landmarkDetectorFiles(const LandmarkFiles& files);

}  // namespace velkora
