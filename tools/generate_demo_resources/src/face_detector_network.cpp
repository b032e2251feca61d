#include <cmath>

#include "network_resources.h"
#include "template_matching.h"

namespace velkora::demo {
namespace {

constexpr int kInput = 300;
// Template widths on the picture pooled by 2 and by 4: faces from about a twelfth to
// over a third of the picture.
struct Level {
    int pool;
    std::vector<int> widths;
};
const Level kLevels[] = {{2, {12, 15, 19, 24}}, {4, {15, 19, 24, 30}}};
constexpr float kBeta = 80.0f;
// Confidence = sigmoid(kSlope (best correlation - kMidpoint)).
constexpr float kSlope = 30.0f, kMidpoint = 0.65f;

}  // namespace

std::string faceDetectorNetwork(const DemoOptions&) {
    const DemoFace& face = demoFace();
    // The face from the brows to below the mouth, between the eyes' outer corners.
    const float iod = face.rightEye.x - face.leftEye.x;
    const cv::Point2f centre(face.axis, face.leftEye.y + 0.4f * iod);
    const cv::Size2f region(1.7f * iod, 1.9f * iod);

    DnnGraph g({"data"});
    // The input holds BGR minus (104, 177, 123); the correlation ignores the offset.
    const NetPin grey = addGrey(g, DnnGraph::input(0), 1.0f / 127.5f);
    std::vector<ScoreMap> maps;
    for (const Level& level : kLevels) {
        const int side = kInput / level.pool;
        const NetPin pooled = g.pool(grey, "AVE", level.pool, level.pool, level.pool, level.pool);
        const NetPin pooledSquared = g.power(pooled, 2.0f, 1.0f, 0.0f);
        for (int width : level.widths) {
            const std::vector<cv::Mat> patterns = cutTemplatePair(centre, region, float(width) / region.width, face.axis);
            const int mx = patterns[0].cols / 2, my = patterns[0].rows / 2;
            const cv::Rect window(mx, my, side - 2 * mx, side - 2 * my);
            // In picture pixels: a pooled pixel's centre, and picture pixels per frame pixel.
            const float p = float(level.pool), scale = p * float(patterns[0].cols) / region.width;
            for (ScoreMap& m : addWindowedCorrelations(g, pooled, pooledSquared, patterns, kBeta, {window, window},
                                                       0.5f, {{scale}, {scale}})) {
                m.step = p;
                maps.push_back(m);
            }
        }
    }
    // In picture pixels; the row below turns them into fractions.
    const NetPin where = addSoftArgMax(g, maps);
    const NetPin best = addMaxScore(g, maps);
    const NetPin confidence =
        g.add("Sigmoid", {}, {g.power(best, 1.0f, kSlope / kBeta, -kSlope * kMidpoint)});
    const NetPin row = g.concat({where, confidence}, 1);  // x, y, scale, confidence

    // (image, label, confidence, x1, y1, x2, y2): the box about the template's place.
    const cv::Point2f offset = face.boxCentre - centre;
    const float half = face.boxSide * 0.5f, k = 1.0f / float(kInput);
    cv::Mat w = cv::Mat::zeros(7, 4, CV_32F);
    w.at<float>(2, 3) = 1.0f;
    const float corner[4][2] = {{-1, -1}, {-1, -1}, {1, 1}, {1, 1}};
    for (int c = 0; c < 4; ++c) {
        const bool isX = c % 2 == 0;
        w.at<float>(3 + c, isX ? 0 : 1) = k;
        w.at<float>(3 + c, 2) = ((isX ? offset.x : offset.y) + corner[c][isX ? 0 : 1] * half) / float(kInput);
    }
    const NetPin out = g.innerProduct(row, w, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    g.reshape(out, {1, 1, 1, 7}, "detection_out");
    return g.bytes();
}

}  // namespace velkora::demo
