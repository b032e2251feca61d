#include <cmath>

#include "network_resources.h"
#include "template_matching.h"
#include "velkora/core/check.h"

namespace velkora::demo {
namespace {

constexpr float kBeta = 80.0f;
// A feature whose best correlation stays below this is taken where the box puts it:
// points that follow the box rather than the photo spread under the averaging's jitter,
// so a box without a face fails the quality filter.
constexpr float kFoundCorrelation = 0.6f;
// Stage 1 sees the detector's box grown by 20 to 40 % (the averaging's jitter).
constexpr int kResolution1 = 96;
constexpr float kExpectedGrowth = 1.3f;
constexpr float kScales1[] = {0.85f, 1.0f, 1.18f};
// Stage 2 sees the face aligned onto its mean shape, at the demo face's stored scale.
constexpr int kResolution2 = 128;
constexpr int kSearchRadius2 = 12;

struct LandmarkStage {
    std::string network, meanShape, config;
};

struct Feature {
    cv::Point2f centre;  // canonical frame
    cv::Size2f size;
    float weight;        // in the similarity fit
};

std::vector<Feature> features() {
    const DemoFace& f = demoFace();
    return {{f.leftEye + cv::Point2f(0, -8), {48, 44}, 1.0f},
            {f.rightEye + cv::Point2f(0, -8), {48, 44}, 1.0f},
            {f.nose + cv::Point2f(0, -6), {40, 32}, 0.6f},
            {f.mouth, {60, 36}, 0.6f}};
}

// The 68 points of `shape` (68 x 2 CV_32F), each moved by `map`.
template <typename Map>
cv::Mat mappedShape(const cv::Mat& shape, Map map) {
    cv::Mat out(68, 2, CV_32F);
    for (int i = 0; i < 68; ++i) {
        const cv::Point2f q = map(cv::Point2f(shape.at<float>(i, 0), shape.at<float>(i, 1)));
        out.at<float>(i, 0) = q.x;
        out.at<float>(i, 1) = q.y;
    }
    return out;
}

// Adds to maps[f] the correlation maps of feature f's template and its mirror image,
// cut about centres[f] at `scale` and searched in window(f, template size); features
// of one template size share one chain of layers.
template <typename Window>
void addFeatureMaps(DnnGraph& g, NetPin grey, NetPin greySquared, const std::vector<Feature>& fs,
                    const std::vector<cv::Point2f>& centres, float scale, Window window, float shift,
                    std::vector<std::vector<ScoreMap>>& maps) {
    std::vector<bool> done(fs.size(), false);
    for (std::size_t first = 0; first < fs.size(); ++first) {
        if (done[first]) continue;
        std::vector<cv::Mat> patterns;
        std::vector<cv::Rect> windows;
        std::vector<std::size_t> owners;
        for (std::size_t f = first; f < fs.size(); ++f) {
            if (done[f] || fs[f].size != fs[first].size) continue;
            done[f] = true;
            for (const cv::Mat& pattern : cutTemplatePair(centres[f], fs[f].size, scale, demoFace().axis)) {
                patterns.push_back(pattern);
                windows.push_back(window(f, pattern.size()));
                owners.push_back(f);
            }
        }
        const std::vector<ScoreMap> group =
            addWindowedCorrelations(g, grey, greySquared, patterns, kBeta, windows, shift);
        for (std::size_t i = 0; i < group.size(); ++i) maps[owners[i]].push_back(group[i]);
    }
}

// The similarity of the matched features applied to the mean shape, less `mean`: the
// 136 offsets a stage answers with. `found` holds (x, y) per feature, then
// `unusedInputs` values that join with zero weight.
void addPlacement(DnnGraph& g, NetPin found, const std::vector<cv::Point2f>& from, const std::vector<float>& weights,
                  const cv::Mat& shape, const cv::Mat& mean, int unusedInputs = 0) {
    const cv::Mat W = similarityPlacement(from, weights, shape);
    cv::Mat padded = cv::Mat::zeros(W.rows, W.cols + unusedInputs, CV_32F);
    W.copyTo(padded(cv::Rect(0, 0, W.cols, W.rows)));
    std::vector<float> bias(136);
    for (int i = 0; i < 136; ++i) bias[i] = -mean.ptr<float>()[i];
    g.innerProduct(found, padded, bias, "landmarks");
}

LandmarkStage stage1() {
    const DemoFace& face = demoFace();
    // Canonical frame to stage-1 pixels for the box as the detector reports it.
    const float k = float(kResolution1) / (kExpectedGrowth * face.boxSide);
    const cv::Point2f middle(kResolution1 * 0.5f, kResolution1 * 0.5f);
    auto toStage = [&](cv::Point2f p) { return (p - face.boxCentre) * k + middle; };
    const cv::Mat mean = mappedShape(face.meanShape, toStage);

    DnnGraph g({"Image"});
    const NetPin grey = addGrey(g, DnnGraph::input(0), 1.0f);
    const NetPin greySquared = g.power(grey, 2.0f, 1.0f, 0.0f);
    const std::vector<Feature> fs = features();
    std::vector<cv::Point2f> centres;
    for (const Feature& f : fs) centres.push_back(f.centre);
    std::vector<std::vector<ScoreMap>> maps(fs.size());
    for (float s : kScales1)
        // Pixel centres: stage-1 coordinates scale to the crop as continuous ones.
        addFeatureMaps(g, grey, greySquared, fs, centres, k * s,
                       [](std::size_t, cv::Size t) {
                           return cv::Rect(t.width / 2, t.height / 2, kResolution1 - 2 * (t.width / 2),
                                           kResolution1 - 2 * (t.height / 2));
                       },
                       0.5f, maps);
    std::vector<NetPin> found;
    std::vector<cv::Point2f> from;
    std::vector<float> weights;
    for (std::size_t f = 0; f < fs.size(); ++f) {
        ScoreMap expected;
        expected.pin = addConstant(g, grey, kResolution1, kResolution1, kBeta * kFoundCorrelation);
        expected.height = expected.width = 1;
        const cv::Point2f where = toStage(fs[f].centre);
        expected.offsetX = where.x;
        expected.offsetY = where.y;
        maps[f].push_back(expected);
        found.push_back(addSoftArgMax(g, maps[f]));
        from.push_back(fs[f].centre);
        weights.push_back(fs[f].weight);
    }
    addPlacement(g, g.concat(found, 1), from, weights, face.meanShape, mean);
    return {g.bytes(), meanShapeText(mean), stageConfigText(kResolution1)};
}

LandmarkStage stage2() {
    const DemoFace& face = demoFace();
    // The stage-2 frame is the stored face window: pixel j covers frame pixels 128 + 2j, + 1.
    auto toStage = [](cv::Point2f p) { return (p - cv::Point2f(128.5f, 128.5f)) * 0.5f; };
    const cv::Mat mean = mappedShape(face.meanShape, toStage);

    DnnGraph g({"Image", "HeatMap"});
    const NetPin grey = addGrey(g, DnnGraph::input(0), 1.0f);
    const NetPin greySquared = g.power(grey, 2.0f, 1.0f, 0.0f);
    // Centred on stored pixels, so the templates are the stored face itself.
    const std::vector<Feature> fs = features();
    std::vector<cv::Point2f> centres, from;
    std::vector<cv::Point> pixels;
    for (const Feature& f : fs) {
        const cv::Point2f at = toStage(f.centre);
        pixels.emplace_back(int(std::lround(at.x)), int(std::lround(at.y)));
        centres.push_back(cv::Point2f(128.5f, 128.5f) + cv::Point2f(pixels.back()) * 2.0f);
        from.push_back(cv::Point2f(pixels.back()));
    }
    std::vector<std::vector<ScoreMap>> maps(fs.size());
    addFeatureMaps(g, grey, greySquared, fs, centres, 0.5f,
                   [&](std::size_t f, cv::Size) {
                       const int r = kSearchRadius2;
                       const cv::Rect window(pixels[f].x - r, pixels[f].y - r, 2 * r + 1, 2 * r + 1);
                       VK_CHECK((window & cv::Rect(0, 0, kResolution2, kResolution2)) == window);
                       return window;
                   },
                   0.0f, maps);
    std::vector<NetPin> found;
    std::vector<float> weights;
    for (std::size_t f = 0; f < fs.size(); ++f) {
        found.push_back(addSoftArgMax(g, maps[f]));
        weights.push_back(fs[f].weight);
    }
    // The heat map joins with zero weight: the templates place the points alone.
    const NetPin heat = g.reshape(g.pool(DnnGraph::input(1), "MAX", kResolution2, kResolution2, 1, 1), {1, 1});
    addPlacement(g, g.concat({g.concat(found, 1), heat}, 1), from, weights, mean, mean, 1);
    return {g.bytes(), meanShapeText(mean), stageConfigText(kResolution2)};
}

}  // namespace

LandmarkFiles landmarkStageFiles(const DemoOptions&) {
    LandmarkStage one = stage1(), two = stage2();
    return {std::move(one.network), std::move(one.meanShape), std::move(one.config),
            std::move(two.network), std::move(two.meanShape), std::move(two.config)};
}

}  // namespace velkora::demo
