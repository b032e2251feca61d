#pragma once
// Single-shot face detection: one network on the photo resized to 300x300, its
// detections filtered for plausibility and optionally made square.

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace velkora {

struct FaceDetectorParams {
    float minConfidence = 0.5f;      // rows below are dropped
    float minRelativeSize = 0.05f;   // of the image's width and of its height
    float minInsideFraction = 0.75f; // share of the box left of the right and above the bottom edge
    float matchIou = 0.2f;           // detectFaceNear's minimum overlap
    bool squareFaces = true;         // grow every kept box to a square about its centre
};

class FaceDetector {
public:
    // Reads the network from the resource store; throws when it cannot.
    FaceDetector();
    // Uses a network already built (input "data", output "detection_out").
    explicit FaceDetector(cv::dnn::Net net);

    // Faces of an 8-bit BGR image; both lists are cleared first.
    void detect(const cv::Mat& image, std::vector<cv::Rect>& faces, std::vector<float>* confidences = nullptr,
                const FaceDetectorParams& params = FaceDetectorParams());
    // The most confident face (the first of equal ones). False with `face` all
    // zero, and `confidence` untouched, when there is none.
    bool detectBestFace(const cv::Mat& image, cv::Rect& face, float* confidence = nullptr,
                        const FaceDetectorParams& params = FaceDetectorParams());
    // The face of highest IoU with `reference`, if at least params.matchIou;
    // otherwise false with `face` all zero and *confidence 0.
    bool detectFaceNear(const cv::Mat& image, const cv::Rect& reference, cv::Rect& face, float* confidence = nullptr,
                        const FaceDetectorParams& params = FaceDetectorParams());

private:
    cv::dnn::Net net;
};

}  // namespace velkora
