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
const Level kLevels[] = {{2, {12, 16, 21}}, {4, {14, 18, 24, 31}}};
// Widths over heights as faces show in the 300 x 300 input: the photo is resized
// to it whatever its shape, so portrait photos widen faces and landscape ones narrow them.
constexpr float kStretches[] = {0.7f, 1.0f, 1.4f, 2.0f};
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
        for (int width : level.widths)
            for (float stretch : kStretches) {
                const float scale = float(width) / region.width;
                const std::vector<cv::Mat> patterns = cutTemplatePair(centre, region, scale, face.axis, stretch);
                const int mx = patterns[0].cols / 2, my = patterns[0].rows / 2;
                const cv::Rect window(mx, my, side - 2 * mx, side - 2 * my);
                // In picture pixels: a pooled pixel's centre, and picture pixels per frame
                // pixel across and down.
                const float p = float(level.pool);
                const std::vector<float> scales{p * scale * stretch, p * scale};
                for (ScoreMap& m : addWindowedCorrelations(g, pooled, pooledSquared, patterns, kBeta,
                                                           {window, window}, 0.5f, {scales, scales})) {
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
    const NetPin row = g.concat({where, confidence}, 1);  // x, y, scale across, scale down, confidence

    // (image, label, confidence, x1, y1, x2, y2): the box about the template's place.
    const cv::Point2f offset = face.boxCentre - centre;
    const float half = face.boxSide * 0.5f, k = 1.0f / float(kInput);
    cv::Mat w = cv::Mat::zeros(7, 5, CV_32F);
    w.at<float>(2, 4) = 1.0f;
    for (int c = 0; c < 4; ++c) {
        const bool isX = c % 2 == 0;
        const float sign = c < 2 ? -1.0f : 1.0f;
        w.at<float>(3 + c, isX ? 0 : 1) = k;
        w.at<float>(3 + c, isX ? 2 : 3) = ((isX ? offset.x : offset.y) + sign * half) / float(kInput);
    }
    const NetPin out = g.innerProduct(row, w, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    g.reshape(out, {1, 1, 1, 7}, "detection_out");
    return g.bytes();
}

}  // namespace velkora::demo
