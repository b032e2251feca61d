#pragma once
// Template matching from the library's standard layers: normalised cross-correlation
// of a grey map with templates cut from the demo face, and a soft arg-max that turns
// the correlation maps into expected positions. The demo face networks follow the
// photo through these.

#include <vector>

#include <opencv2/core.hpp>

#include "dnn_graph.h"

namespace velkora::demo {

// The demo face in the canonical 512 x 512 frame: its 68 points (68x2 CV_32F) and,
// for the templates, the landmark groups' centres.
struct DemoFace {
    cv::Mat meanShape;
    // Symmetric about x = axis: the eyes' centres at the mean of their heights, the
    // nose base and the mouth on the axis.
    float axis = 0;
    cv::Point2f leftEye, rightEye, nose, mouth;
    // The square face box the detector reports: the points' bounding box grown by 10 %.
    cv::Point2f boxCentre;
    float boxSide = 0;
};
const DemoFace& demoFace();

// A zero-mean, unit-norm CV_32F template: the canonical-frame region of `sizeInFrame`
// centred on `centre`, sampled at `scale` pixels per frame pixel (times `stretch`
// across) into an odd size whose middle pixel lies on `centre`.
cv::Mat cutTemplate(cv::Point2f centre, cv::Size2f sizeInFrame, float scale, float stretch = 1.0f);

// The template of the region and the mirror image of the region mirrored about the
// vertical line x = axis: matched side by side, a face and its mirror image score alike.
std::vector<cv::Mat> cutTemplatePair(cv::Point2f centre, cv::Size2f sizeInFrame, float scale, float axis,
                                     float stretch = 1.0f);

// A 1 x 1 x 1 x 1 map of `value`, computed from any map of height x width.
NetPin addConstant(DnnGraph& g, NetPin from, int height, int width, float value);

// The grey map of a 3-channel BGR input: weights (0.114, 0.587, 0.299) times `scale`.
NetPin addGrey(DnnGraph& g, NetPin bgr, float scale);

// beta x the normalised cross-correlation of `grey` (1 channel; `greySquared` its
// square) with each template, all of one odd size: one channel per template, of the
// grey map's size; windows that leave the map are not meaningful.
NetPin addCorrelation(DnnGraph& g, NetPin grey, NetPin greySquared, const std::vector<cv::Mat>& templates,
                      float beta);

// One map of scores: position (row i, column j) stands for the point
// ((j + offsetX) step, (i + offsetY) step) and carries the per-map values `extra`.
struct ScoreMap {
    NetPin pin;  // 1 x 1 x height x width
    int height = 0, width = 0;
    float offsetX = 0, offsetY = 0, step = 1;
    std::vector<float> extra;
};

// Expected point, and expected extras, under one softmax taken jointly over every
// position of every map: a 1 x (2 + extras) row (x, y, extras...).
NetPin addSoftArgMax(DnnGraph& g, const std::vector<ScoreMap>& maps);

// The correlation maps of templates of one size, each cut down to its window of the
// grey map; positions stand for template centres at window pixels plus `shift`.
// extras[i], when given, are map i's extra values.
std::vector<ScoreMap> addWindowedCorrelations(DnnGraph& g, NetPin grey, NetPin greySquared,
                                              const std::vector<cv::Mat>& patterns, float beta,
                                              const std::vector<cv::Rect>& windows, float shift,
                                              const std::vector<std::vector<float>>& extras = {});

// The largest score of all maps, 1 x 1.
NetPin addMaxScore(DnnGraph& g, const std::vector<ScoreMap>& maps);

// Rows that turn feature positions into the least-squares similarity of `from`
// (feature positions in the canonical frame, weighted) applied to `points`:
// result (2N x 2F) maps (x0, y0, x1, y1, ...) of the features to the N points.
cv::Mat similarityPlacement(const std::vector<cv::Point2f>& from, const std::vector<float>& weights,
                            const cv::Mat& points);

}  // namespace velkora::demo
