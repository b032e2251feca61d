#pragma once
// Turning a photograph upright by the orientation the device was held in, and
// mapping positions in the turned image back.

#include <opencv2/core.hpp>

namespace velkora {

// `orientation` is a DeviceOrientation value: 1 portrait (turns 90 degrees
// clockwise), 2 portrait upside down (90 counter-clockwise), 4 landscape right
// (180). 3, 5 and 6 leave the image as it is; any other value does too and logs
// a warning. dst may share src's pixels.
void rotateImage(const cv::Mat& src, int orientation, cv::Mat& dst);

// Exact inverse of rotateImage for a point: `size` is the image's size before
// turning. An unknown orientation leaves the point and warns once per process.
void rotatePointBack(cv::Point2f point, cv::Size size, int orientation, cv::Point2f& result);

}  // namespace velkora
