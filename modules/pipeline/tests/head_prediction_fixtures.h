#pragma once
// Fixtures of the head-prediction tests: stand-in networks and models that answer with
// known constants, stored under the names the stages read, and a photograph with its
// landmarks.

#include <malloc.h>
#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "velkora/core/resource_names.h"
#include "velkora/faces/face_alignment.h"
#include "velkora/faces/landmark_files.h"
#include "velkora/faces/xgboost_model_builders.h"
#include "velkora/inference/engine_graph_builders.h"
#include "velkora/resources/testing/memory_store.h"
#include "velkora/utils/path_utils.h"

namespace velkora::testing {

// The activated value v of a constant plane: the bias whose tanh is v.
inline float planeBias(float v) { return v >= 1.f ? 60.f : v <= -1.f ? -60.f : std::atanh(v); }

// Planes of the head network before its conversion, each in [-1, 1]: colour (0 gives
// 127), multipliers (the multiplier is the value + 1), mask, bald and full geometry (the
// map is (value + 1) / 2).
struct HeadPlanes {
    float blue = 0, green = 0, red = 0;
    float multiplier = 0, mask = 1, bald = -0.5f, full = -0.8f;
};

inline std::string constantHeadNetwork(const HeadPlanes& p) {
    NetworkBuilder b = constantEngineNetwork({{58,
                                               {planeBias(p.red), planeBias(p.green), planeBias(p.blue),
                                                planeBias(p.multiplier), planeBias(p.mask), planeBias(p.bald),
                                                planeBias(p.full)}}});
    buildTwoResolution(b, TwoResolutionShape::Head);
    return b.bytes();
}

// A seven-level network whose output is `value` everywhere before its conversion.
inline std::string constantSevenLevel(SevenLevelShape shape, float bias) {
    NetworkBuilder b;
    b.zeroWeights = true;
    b.bias = [bias](size_t layer, int) { return layer == 43 ? bias : 0.f; };
    buildSevenLevel(b, shape);
    return b.bytes();
}

inline std::string deepLearningName(const char* file) {
    return joinPath(resource_names::deep_learning::kFolder, file);
}

// The hair segmenter's files: a network whose hair probability is p everywhere.
inline void putHairSegmenter(MemoryStore& store, float p) {
    namespace n = resource_names::hair_segmentation;
    store.put(joinPath(n::kResourcesFolder, n::kFolder, n::kCanonicLandmarks), canonicLandmarksText(256, 256));
    store.put(joinPath(n::kResourcesFolder, n::kFolder, n::kNetworkFolder, n::kNetwork),
              constantSevenLevel(SevenLevelShape::Hair, p));
}

// The rotation model, predicting `angle` degrees for every face.
inline void putRotationModel(MemoryStore& store, float angle) {
    namespace n = resource_names::rotation_predictor;
    store.put(joinPath(n::kFolder, n::kModel), constantXgbModel(angle, 136));
}

// 68 landmarks whose hair crop is the 256 x 256 square at (x, y) of the photograph.
inline std::vector<cv::Point2f> photoLandmarks(float x = 40.f, float y = 70.f) {
    const cv::Mat t = getCanonicalLandmarks(cv::Size(256, 256));
    std::vector<cv::Point2f> points;
    for (int i = 0; i < 68; ++i) points.emplace_back(t.at<float>(i, 0) + x, t.at<float>(i, 1) + y);
    return points;
}

// The files of the head stages: the hair segmenter (hair probability), the rotation
// model (angle), both head networks (planes) and the cloth network (no clothing).
inline void putHeadStageFiles(MemoryStore& store, const HeadPlanes& planes, float hairProbability = 1.f,
                              float angle = 0.f) {
    putHairSegmenter(store, hairProbability);
    putRotationModel(store, angle);
    store.put(deepLearningName(resource_names::deep_learning::kHeadNet), constantHeadNetwork(planes));
    store.put(deepLearningName(resource_names::deep_learning::kRotatedHeadNet), constantHeadNetwork(planes));
    store.put(deepLearningName(resource_names::deep_learning::kClothSegmentationNet),
              constantSevenLevel(SevenLevelShape::Cloth, -60.f));
}

// A 400 x 500 photograph of one colour whose hair crop is the square at (40, 70).
inline cv::Mat plainPhoto(const cv::Scalar& colour) { return cv::Mat(400, 500, CV_8UC3, colour); }

// Limits this process's address space to what it uses plus `extraMb`, with the image
// library on this thread only (new threads would take their stacks from the limit).
// For death-test children only.
inline void limitAddressSpace(size_t extraMb) {
    cv::setNumThreads(1);
    // A thread's first allocation would reserve a 64 MB malloc arena of its own, so
    // which threads allocate first would decide what is left under the limit.
    mallopt(M_ARENA_MAX, 1);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * 4096 + (extraMb << 20);
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace velkora::testing
