#pragma once
// Network layers for tests that follow the image, registered with the layer
// factory so that networks naming them go through our reader like any other:
//  - "TestFaceFinder": bright (B > 200) regions that are taller than wide and
//    carry a cyan mark (R < 60) in their upper half are faces of confidence 0.99;
//  - "TestLandmarkFinder" (photos on grey 127): the canonical template fitted into the bright region
//    of the crop (centre and extent from its moments), minus the stage's mean
//    shape (blob 0). A second input, when present, must be the heat map.

#include <cmath>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/dnn/layer.details.hpp>
#include <opencv2/imgproc.hpp>

#include "velkora/faces/face_alignment.h"

namespace velkora::testing {

class TestFaceFinderLayer : public cv::dnn::Layer {
public:
    explicit TestFaceFinderLayer(const cv::dnn::LayerParams& params) : Layer(params) {}
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<TestFaceFinderLayer>(params);
    }
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>&, const int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        outputs = {{1, 1, kMaxFaces, 7}};
        return false;
    }
    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr, cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        const cv::Mat& blob = inputs[0];
        const int h = blob.size[2], w = blob.size[3];
        // Channels are B - 104, G - 177, R - 123.
        const cv::Mat b(h, w, CV_32F, const_cast<float*>(blob.ptr<float>(0, 0)));
        const cv::Mat r(h, w, CV_32F, const_cast<float*>(blob.ptr<float>(0, 2)));
        const cv::Mat bright = b > 200 - 104;
        const cv::Mat mark = bright & (r < 60 - 123);
        cv::Mat labels, stats, centroids;
        const int count = cv::connectedComponentsWithStats(bright, labels, stats, centroids, 8);
        float* out = outputs[0].ptr<float>();
        std::fill(out, out + kMaxFaces * 7, 0.0f);
        int faces = 0;
        for (int i = 1; i < count && faces < kMaxFaces; ++i) {
            const cv::Rect box(stats.at<int>(i, 0), stats.at<int>(i, 1), stats.at<int>(i, 2), stats.at<int>(i, 3));
            if (stats.at<int>(i, 4) < 20 || box.height <= 1.1 * box.width) continue;
            const cv::Rect upper(box.x, box.y, box.width, box.height / 2);
            const cv::Rect lower(box.x, box.y + box.height / 2, box.width, box.height - box.height / 2);
            const int up = cv::countNonZero(mark(upper)), down = cv::countNonZero(mark(lower));
            if (up == 0 || up <= down) continue;
            float* row = out + 7 * faces++;
            row[2] = 0.99f;
            row[3] = float(box.x) / w;
            row[4] = float(box.y) / h;
            row[5] = float(box.x + box.width) / w;
            row[6] = float(box.y + box.height) / h;
        }
    }
    static constexpr int kMaxFaces = 4;
};

class TestLandmarkFinderLayer : public cv::dnn::Layer {
public:
    explicit TestLandmarkFinderLayer(const cv::dnn::LayerParams& params) : Layer(params) { blobs = params.blobs; }
    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<TestLandmarkFinderLayer>(params);
    }
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>&, const int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        outputs = {{1, 136}};
        return false;
    }
    void forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr, cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputsArr.getMatVector(inputs);
        outputsArr.getMatVector(outputs);
        threadsSeen = cv::getNumThreads();
        const cv::Mat& blob = inputs[0];
        const int h = blob.size[2], w = blob.size[3];
        if (inputs.size() > 1) CV_Assert(inputs[1].size[1] == 1 && inputs[1].size[2] == h && inputs[1].size[3] == w);
        const cv::Mat b(h, w, CV_32F, const_cast<float*>(blob.ptr<float>(0, 0)));
        // On the grey 127 of photos, paddings and borders, weight is linear in a
        // pixel's coverage by the face, so the moments stay unbiased.
        cv::Mat weight = cv::max(cv::min(b, 1.0), 0.0);
        const cv::Moments m = cv::moments(weight);
        float* out = outputs[0].ptr<float>();
        const cv::Mat& mean = blobs[0];
        if (m.m00 < 1) {
            for (int i = 0; i < 136; ++i) out[i] = 0.0f;
            return;
        }
        const double cx = m.m10 / m.m00, cy = m.m01 / m.m00;
        const double halfW = std::sqrt(12 * m.mu20 / m.m00) / 2, halfH = std::sqrt(12 * m.mu02 / m.m00) / 2;
        const cv::Mat t = getCanonicalLandmarks(cv::Size(512, 512));
        double minX, maxX, minY, maxY;
        cv::minMaxLoc(t.col(0), &minX, &maxX);
        cv::minMaxLoc(t.col(1), &minY, &maxY);
        for (int i = 0; i < 68; ++i) {
            const double u = (t.at<float>(i, 0) - minX) / (maxX - minX), v = (t.at<float>(i, 1) - minY) / (maxY - minY);
            out[2 * i] = float(cx - halfW + 2 * halfW * u) - mean.at<float>(i, 0);
            out[2 * i + 1] = float(cy - halfH + 2 * halfH * v) - mean.at<float>(i, 1);
        }
    }
    // The image library's thread count during the last pass.
    static inline int threadsSeen = 0;
};

inline void registerContentLayers() {
    static const bool once = [] {
        cv::dnn::LayerFactory::registerLayer("TestFaceFinder", TestFaceFinderLayer::create);
        cv::dnn::LayerFactory::registerLayer("TestLandmarkFinder", TestLandmarkFinderLayer::create);
        return true;
    }();
    (void)once;
}

}  // namespace velkora::testing
