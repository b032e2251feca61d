/*
 * Produces the texts that the landmark detector and the hair segmenter read back, and files the
 * detector's six contents under their resource names.
 */
#include "velkora/faces/landmark_files.h"

#include <sstream>

#include "velkora/core/check.h"
#include "velkora/core/resource_names.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/utils/path_utils.h"

namespace velkora {

// Writes the frame first and then 68 points, the 69x2 table HairSegmenter reads. The points are
// scaled by width alone, so 256 halves the 512 coordinates; HairSegmenter accepts only equal
// sides.
std::string canonicLandmarksText(float width, float height) {
    const cv::Mat points = getCanonicalLandmarks(cv::Size(512, 512)) * (width / 512.f);
    std::ostringstream s;
    // Nine significant digits are enough for a float to be read back unchanged.
    s.precision(9);
    s << width << " " << height << "\n";
    for (int i = 0; i < 68; ++i) s << points.at<float>(i, 0) << " " << points.at<float>(i, 1) << "\n";
    return s.str();
}

std::string meanShapeText(const cv::Mat& mean) {
    VK_CHECK(mean.type() == CV_32F && mean.cols == 2) << "a mean shape is a table of x, y rows";
    std::ostringstream s;
    s.precision(9);
    for (int i = 0; i < mean.rows; ++i) s << mean.at<float>(i, 0) << " " << mean.at<float>(i, 1) << "\n";
    return s.str();
}

// The text contains a comment, so its reader has to allow comments, as readStageResolution does.
std::string stageConfigText(int resolution) {
    return "{\n  // side of the stage's input\n  \"resolution\": " + std::to_string(resolution) + "\n}\n";
}

// The keys are built from the same constants as in LandmarkDetector's default constructor and must
// keep matching them.
std::map<std::string, std::string> landmarkDetectorFiles(const LandmarkFiles& f) {
    namespace names = resource_names::face_analysis;
    auto name = [](const char* file) { return joinPath(names::kFolder, file); };
    return {{name(names::kLandmarksStage1Net), f.stage0},       {name(names::kLandmarksStage1MeanShape), f.meanShape0},
            {name(names::kLandmarksStage1Config), f.config0},   {name(names::kLandmarksStage2Net), f.stage1},
            {name(names::kLandmarksStage2MeanShape), f.meanShape1}, {name(names::kLandmarksStage2Config), f.config1}};
}

}  // namespace velkora
