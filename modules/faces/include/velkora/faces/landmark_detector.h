#pragma once
// Two-stage 68-point landmark detector. Stage 1 regresses the points as offsets
// from a mean shape on the face crop; stage 2 re-aligns the crop onto a second
// mean shape, adds a heat map of the stage-1 points and regresses them again.

#include <istream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace velkora {

class LandmarkDetector {
public:
    // The six files of resource_names::face_analysis from the resource store.
    LandmarkDetector();
    // Resource names when fromResources, else file paths. Stage-1 failures throw;
    // stage-2 content that does not load is logged and leaves that stage unusable.
    LandmarkDetector(const std::string& stage0, const std::string& meanShape0, const std::string& config0,
                     const std::string& stage1, const std::string& meanShape1, const std::string& config1,
                     bool fromResources);

    void loadFromFiles(const std::string& stagePath0, const std::string& meanShapePath0,
                       const std::string& configPath0, const std::string& stagePath1,
                       const std::string& meanShapePath1, const std::string& configPath1);
    void loadFromMemory(const std::string& stageContent0, std::istream& meanShape0, std::istream& config0,
                        const std::string& stageContent1, std::istream& meanShape1, std::istream& config1);

    // 68 points in pixels of `image` for a square face box, as 68 CV_32FC2 points
    // (a 1x68 matrix or a list). With useAveraging the average over six jittered
    // boxes; medianStdDev (averaging only) receives their spread.
    void detect(const cv::Mat& image, const cv::Rect& faceRect, cv::OutputArray landmarks, bool firstStageOnly,
                bool padBorder, bool useAveraging, bool usePyramidalResize, float* medianStdDev = nullptr);

    // Keeps the faces whose quality, confidence * 0.015 / (spread + 1e-6), exceeds
    // `threshold`; their confidences become that quality. `landmarks`, when given,
    // receives each kept face's points (68x1 CV_32FC2).
    void detectForFaces(const cv::Mat& image, std::vector<cv::Rect>& faces, std::vector<float>& confidences,
                        float threshold, std::vector<cv::Mat>* landmarks = nullptr);

    // One box inside the image: 1x68 CV_32FC2 points in pixels of inputImage.
    void detectInSquare(const cv::Mat& inputImage, const cv::Rect& faceRect, cv::Mat& landmarks,
                        bool firstStageOnly, bool usePyramidalResize);
    // One box that may leave the image (padBorder: pad with grey 127 first).
    void detectWithPadding(const cv::Mat& image, const cv::Rect& faceRect, cv::Mat& landmarks, bool firstStageOnly,
                           bool padBorder, bool usePyramidalResize);

private:
    int interpolation = 1;  // INTER_LINEAR, the stage-1 resize
    cv::dnn::Net net0;
    cv::dnn::Net net1;
    cv::Mat meanLandmarks0;  // 68x2 CV_32F in a resolution0 frame
    cv::Mat meanLandmarks1;
    int resolution0 = 0;
    int resolution1 = -1;
};

// The positive integer "resolution" of a stage's JSON settings.
int readStageResolution(const std::string& path);
int readStageResolution(std::istream& in);

// Stage-2 inputs: the crop warped by the similarity M (out in `transform`) that
// maps the stage-1 points onto meanLandmarks1, and the heat map of the mapped points.
void prepareSecondStageInput(const cv::Mat& crop, const cv::Mat& landmarks, const cv::Mat& meanLandmarks1,
                             int resolution1, cv::Mat& imageRoi1, cv::Mat& heatMap, cv::Mat& transform,
                             int interpolation);

// heatMap (preallocated CV_32F) = 1 / (distance to the nearest point + 1) per pixel.
void computeLandmarkHeatMap(cv::Mat& heatMap, const cv::Point2f* points, int count);

namespace detail {
// The six boxes that detect averages over, and in `expanded` the box grown by
// 10% of its sides on every side that they start from.
std::vector<cv::Rect> landmarkJitterBoxes(const cv::Rect& faceRect, cv::Rect& expanded);
}  // namespace detail

}  // namespace velkora
