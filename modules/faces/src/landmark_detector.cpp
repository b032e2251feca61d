/*
 * Locates 68 face landmarks with one network, or with a second one that refines the first result.
 * Loading insists on the first stage and tolerates a broken second one. At run time
 * detectWithPadding makes the box fit the image and detectInSquare runs the stages on the crop;
 * prepareSecondStageInput warps the crop towards the second mean shape and draws the first result
 * as a heat map. Points start as offsets from a mean shape in network pixels, become crop
 * coordinates, and end as image coordinates.
 */
#include "velkora/faces/landmark_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>

#include <glog/logging.h>
#include <json/json.h>
#include <opencv2/imgproc.hpp>
#include <xmmintrin.h>

#include "velkora/core/check.h"
#include "velkora/core/parallel.h"
#include "velkora/core/resource_names.h"
#include "velkora/dnn/net_reader.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/io/text_tables.h"
#include "velkora/resources/resource_manager.h"
#include "velkora/utils/image_resize.h"
#include "velkora/utils/path_utils.h"
#include "velkora/utils/point_set_geometry.h"

namespace velkora {

namespace {

// Runs `step`; a failure is logged as `warning` and swallowed.
template <typename Step>
void optionalStep(Step step, const std::string& warning) {
    // Only exceptions derived from std::exception are swallowed; any other type still reaches the
    // caller.
    try {
        step();
    } catch (const std::exception&) {
        LOG(WARNING) << warning;
    }
}

// Testing the resource here makes a failure name the resource instead of surfacing later as a
// parse error.
std::unique_ptr<Resource> fetch(const std::string& name) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    VK_CHECK(resource->good()) << name;
    return resource;
}

// One network pass: input blobs by name, the default output as 68x2 offsets.
cv::Mat runStage(cv::dnn::Net& net, const std::vector<std::pair<const char*, cv::Mat>>& inputs) {
    // Scale 1, an empty mean, no channel swap and no cropping: the values enter the network as
    // they are, so any normalisation has to be done by the caller.
    for (const auto& [name, image] : inputs)
        net.setInput(cv::dnn::blobFromImage(image, 1.0, image.size(), cv::Scalar(), false, false), name);
    cv::Mat output = net.forward();
    VK_CHECK_EQ(output.total(), std::size_t(136));
    VK_CHECK_EQ(output.depth(), CV_32F);
    // The clone detaches the result from the network's output blob, which a later forward may
    // overwrite.
    return output.reshape(1, 68).clone();
}

}  // namespace

namespace names = resource_names::face_analysis;

LandmarkDetector::LandmarkDetector()
    : LandmarkDetector(joinPath(names::kFolder, names::kLandmarksStage1Net),
                       joinPath(names::kFolder, names::kLandmarksStage1MeanShape),
                       joinPath(names::kFolder, names::kLandmarksStage1Config),
                       joinPath(names::kFolder, names::kLandmarksStage2Net),
                       joinPath(names::kFolder, names::kLandmarksStage2MeanShape),
                       joinPath(names::kFolder, names::kLandmarksStage2Config), true) {}

LandmarkDetector::LandmarkDetector(const std::string& stage0, const std::string& meanShape0,
                                   const std::string& config0, const std::string& stage1,
                                   const std::string& meanShape1, const std::string& config1, bool fromResources) {
    if (!fromResources) {
        loadFromFiles(stage0, meanShape0, config0, stage1, meanShape1, config1);
        return;
    }
    // All six resources must open, those of the second stage included; only reading their contents
    // is optional, in loadFromMemory. The array also keeps the streams alive until loading is
    // done.
    std::unique_ptr<Resource> resources[6] = {fetch(stage0), fetch(meanShape0), fetch(config0),
                                              fetch(stage1), fetch(meanShape1), fetch(config1)};
    const std::string content0 = resources[0]->read();
    const std::string content1 = resources[3]->read();
    loadFromMemory(content0, resources[1]->stream(), resources[2]->stream(), content1, resources[4]->stream(),
                   resources[5]->stream());
}

// A failure in the first stage ends the load, while one in the second only logs a warning. The
// detector then still serves calls with firstStageOnly, and detectInSquare's checks stop the
// two-stage ones.
void LandmarkDetector::loadFromFiles(const std::string& stagePath0, const std::string& meanShapePath0,
                                     const std::string& configPath0, const std::string& stagePath1,
                                     const std::string& meanShapePath1, const std::string& configPath1) {
    if (!readNet(net0, stagePath0)) VK_FATAL() << "Check failed: net0.read(stagePath0.c_str()) ";
    meanLandmarks0 = readFloatMatrix(meanShapePath0, landmarksSize);
    resolution0 = readStageResolution(configPath0);
    // Stays -1 if the config cannot be read, which the resolution1 > 0 check in detectInSquare
    // then catches.
    resolution1 = -1;
    // Network, mean shape and resolution are separate steps, so a failure in one does not keep the
    // others from loading and each gets a warning of its own.
    optionalStep([&] { if (!readNet(net1, stagePath1)) VK_FATAL() << "Check failed: net1.read(stagePath1.c_str()) "; },
                 "The second stage could not be read from the file " + stagePath1);
    optionalStep([&] { meanLandmarks1 = readFloatMatrix(meanShapePath1, landmarksSize); },
                 "Mean landmarks of the second stage could not be read from the file " + meanShapePath1);
    optionalStep([&] { resolution1 = readStageResolution(configPath1); },
                 "Resolution of the second stage could not be read from the file " + configPath1);
}

// Follows the same order and tolerance as loadFromFiles, but reads the networks from strings and
// the rest from open streams. Each stream is consumed, so it has to be positioned at its start.
void LandmarkDetector::loadFromMemory(const std::string& stageContent0, std::istream& meanShape0,
                                      std::istream& config0, const std::string& stageContent1,
                                      std::istream& meanShape1, std::istream& config1) {
    // The length is passed along because binary network content may contain zero bytes.
    if (!readNet(net0, stageContent0.data(), stageContent0.size()))
        VK_FATAL() << "Check failed: net0.read(stageContent0.c_str(), stageContent0.size()) ";
    meanLandmarks0 = readFloatMatrix(meanShape0, landmarksSize);
    resolution0 = readStageResolution(config0);
    resolution1 = -1;
    optionalStep(
        [&] {
            if (!readNet(net1, stageContent1.data(), stageContent1.size()))
                VK_FATAL() << "Check failed: net1.read(stageContent1.c_str(), stageContent1.size()) ";
        },
        "The second stage could not be read.");
    optionalStep([&] { meanLandmarks1 = readFloatMatrix(meanShape1, landmarksSize); },
                 "Mean landmarks of the second stage could not be read.");
    optionalStep([&] { resolution1 = readStageResolution(config1); },
                 "Resolution of the second stage could not be read.");
}

int readStageResolution(const std::string& path) {
    std::ifstream fin(path);
    VK_CHECK(fin.is_open()) << path;
    return readStageResolution(fin);
}

// Accepts a JSON object with a positive integer member: {"resolution": 112} returns 112, while a
// missing member, a string or 0 ends in the final check.
int readStageResolution(std::istream& in) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &root, &errors);
    } catch (const Json::Exception& e) {
        errors = e.what();  // past the nesting limit the library throws instead of reporting
    }
    if (!parsed) VK_FATAL() << "Check failed: reader.parse(in, root) " << errors;
    // A member of another type counts as absent rather than throwing from the parser.
    int resolution = -1;
    if (root.isObject() && root["resolution"].isInt()) resolution = root["resolution"].asInt();
    VK_CHECK(resolution > 0);
    return resolution;
}

// Requires a non-empty square box that lies fully inside an 8-bit, three-channel image.
// detectWithPadding takes care of boxes that overhang the image, but does not make them square.
void LandmarkDetector::detectInSquare(const cv::Mat& inputImage, const cv::Rect& faceRect, cv::Mat& landmarks,
                                      bool firstStageOnly, bool usePyramidalResize) {
    VK_CHECK(!inputImage.empty());
    VK_CHECK(inputImage.type() == CV_8UC3);
    VK_CHECK(inputImage.channels() == 3);
    VK_CHECK(faceRect.width == faceRect.height) << faceRect.width << " " << faceRect.height;
    VK_CHECK(faceRect == (faceRect & cv::Rect(0,0,inputImage.cols,inputImage.rows)))
        << "[" << faceRect.width << " x " << faceRect.height << " from (" << faceRect.x << ", " << faceRect.y << ")]";
    VK_CHECK(usePyramidalResize == true);
    // An empty box would divide by zero below.
    VK_CHECK(faceRect.width > 0);

    // A view into inputImage, so nothing is copied; landmarks found on it are relative to the
    // corner of the box.
    const cv::Mat crop = inputImage(faceRect);
    ScopedCvThreads singleThread(1);

    VK_CHECK(!net0.empty());
    const cv::Mat resized = resizeImagePyramidal(crop, cv::Size(resolution0, resolution0), 0, 0, interpolation);
    // Offsets plus the mean shape give points in network pixels, and the factor turns them into
    // crop pixels. With a resolution of 100 and a box 250 wide, 40 becomes 100.
    cv::Mat landmarksDetected = (runStage(net0, {{"Image", normalizeImage(resized)}}) + meanLandmarks0) *
                                (static_cast<float>(faceRect.width) / static_cast<float>(resolution0));
    if (!firstStageOnly) {
        // These three checks are where a second stage that failed to load is noticed.
        VK_CHECK(!net1.empty());
        VK_CHECK(resolution1 > 0);
        VK_CHECK(meanLandmarks1.size() == landmarksSize);
        cv::Mat imageRoi1, heatMap, M;
        prepareSecondStageInput(crop, landmarksDetected, meanLandmarks1, resolution1, imageRoi1, heatMap, M,
                                interpolation);
        VK_CHECK(imageRoi1.cols == resolution1);
        VK_CHECK(imageRoi1.rows == resolution1);
        const cv::Mat points =
            runStage(net1, {{"Image", normalizeImage(imageRoi1)}, {"HeatMap", heatMap}}) + meanLandmarks1;
        cv::Mat inverse;
        // M leads from the crop to the second network's input, so its inverse brings the refined
        // points back to crop pixels and no further scaling by the box width is needed.
        cv::invertAffineTransform(M, inverse);
        landmarksDetected = transformLandmarks(points, inverse);
    }
    VK_CHECK(landmarksDetected.type() == CV_32F);
    VK_CHECK(landmarksDetected.size() == landmarksSize);
    // Both paths leave the points relative to the crop, so the corner of the box is added once,
    // here.
    for (int i = 0; i < landmarksDetected.rows; ++i) {
        landmarksDetected.at<float>(i, 0) += static_cast<float>(faceRect.x);
        landmarksDetected.at<float>(i, 1) += static_cast<float>(faceRect.y);
    }
    // Recasts the 68x2 table as one row of 68 two-channel points, the form from which
    // detectWithPadding can subtract one scalar.
    landmarks = landmarksDetected.reshape(2, 1);
}

void LandmarkDetector::detectWithPadding(const cv::Mat& image, const cv::Rect& faceRect, cv::Mat& landmarks,
                                         bool firstStageOnly, bool padBorder, bool usePyramidalResize) {
    // An empty image goes straight on, to fail the first check of the inference.
    if (!padBorder || image.empty()) {
        detectInSquare(image, faceRect, landmarks, firstStageOnly, usePyramidalResize);
        return;
    }
    // The largest overhang past any side, or 0 if the box fits; 64 bits keep x + width from
    // overflowing. A 100x100 box at (-10, 5) in an image 85 wide and 200 high overhangs by 10 on
    // the left and 5 on the right, so pad is 10.
    const int64_t pad64 = std::max({int64_t(0), -int64_t(faceRect.x), -int64_t(faceRect.y),
                                    int64_t(faceRect.x) + faceRect.width - image.cols,
                                    int64_t(faceRect.y) + faceRect.height - image.rows});
    // Beyond this the padded image's size would not fit an int.
    VK_CHECK_LE(pad64, int64_t(std::numeric_limits<int>::max() / 4) - std::max(image.cols, image.rows));
    const int pad = static_cast<int>(pad64);
    cv::Mat padded;
    // Padding all four sides equally means one offset moves the box into the padded image and the
    // landmarks back out. In the example above the box moves to (0, 15) in an image of 105x220.
    cv::copyMakeBorder(image, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar::all(127));
    detectInSquare(padded, faceRect + cv::Point(pad, pad), landmarks, firstStageOnly, usePyramidalResize);
    landmarks -= cv::Scalar(static_cast<float>(pad), static_cast<float>(pad));
}

// Fits a transform from the first-stage landmarks to the second mean shape and applies it to both
// the crop and the landmarks, so the heat map lines up with the warped image. The transform is
// also handed back, because the caller needs its inverse.
void prepareSecondStageInput(const cv::Mat& crop, const cv::Mat& landmarks, const cv::Mat& meanLandmarks1,
                             int resolution1, cv::Mat& imageRoi1, cv::Mat& heatMap, cv::Mat& transform,
                             int interpolation) {
    const cv::Mat M = estimateRigidTransform2d(landmarks, meanLandmarks1, false);
    transform = M;
    // Trained stage-2 networks were fed this border (the interpolation flag as a value), not grey 127.
    imageRoi1 = warpSimilarity(crop, M, cv::Size(resolution1, resolution1),
                               cv::Scalar(static_cast<double>(interpolation), 0, 0, 0), cv::INTER_CUBIC);
    const cv::Mat mapped = transformLandmarks(landmarks, M);
    heatMap.create(resolution1, resolution1, CV_32F);
    computeLandmarkHeatMap(heatMap, mapped.ptr<cv::Point2f>(), landmarksSize.height);
}

void computeLandmarkHeatMap(cv::Mat& heatMap, const cv::Point2f* points, int count) {
    VK_CHECK(heatMap.type() == CV_32F);
    const int cols = heatMap.cols;
    // The vertical part of the squared distance is the same along a row, so it is computed once
    // per row and point.
    std::vector<float> dy2(static_cast<std::size_t>(count));
    for (int i = 0; i < heatMap.rows; ++i) {
        float* row = heatMap.ptr<float>(i);
        for (int k = 0; k < count; ++k) {
            const float dy = static_cast<float>(i) - points[k].y;
            dy2[k] = dy * dy;
        }
        // Eight pixels per step kept in registers across all points.
        int j = 0;
        // A row of 20 columns is handled here up to column 15; the scalar loop below finishes
        // columns 16 to 19.
        for (; j + 8 <= cols; j += 8) {
            const __m128 x0 = _mm_setr_ps(float(j), float(j + 1), float(j + 2), float(j + 3));
            const __m128 x1 = _mm_add_ps(x0, _mm_set1_ps(4.0f));
            // Starts at the largest float so that the first point's distance replaces it.
            __m128 m0 = _mm_set1_ps(std::numeric_limits<float>::max()), m1 = m0;
            for (int k = 0; k < count; ++k) {
                const __m128 px = _mm_set1_ps(points[k].x), d = _mm_set1_ps(dy2[k]);
                const __m128 dx0 = _mm_sub_ps(x0, px), dx1 = _mm_sub_ps(x1, px);
                m0 = _mm_min_ps(m0, _mm_add_ps(_mm_mul_ps(dx0, dx0), d));
                m1 = _mm_min_ps(m1, _mm_add_ps(_mm_mul_ps(dx1, dx1), d));
            }
            // Unaligned stores, because row + j need not lie on a 16-byte boundary.
            _mm_storeu_ps(row + j, m0);
            _mm_storeu_ps(row + j + 4, m1);
        }
        for (; j < cols; ++j) {
            float d2 = std::numeric_limits<float>::max();
            for (int k = 0; k < count; ++k) {
                const float dx = static_cast<float>(j) - points[k].x;
                d2 = std::min(d2, dx * dx + dy2[k]);
            }
            row[j] = d2;
        }
        // The row holds squared distances up to here. The smallest square belongs to the nearest
        // point, so one root per pixel is enough instead of one per point.
        for (j = 0; j < cols; ++j) row[j] = 1.0f / (std::sqrt(row[j]) + 1.0f);
    }
}

}  // namespace velkora
