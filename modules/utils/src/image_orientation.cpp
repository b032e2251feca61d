/*
 * Turns images by a device orientation code and maps points of the turned image back to source
 * pixels. The two functions are inverses case by case, so a change to one needs its match in the
 * other.
 */
#include "velkora/utils/image_orientation.h"

#include <glog/logging.h>

#include <atomic>

#include "velkora/core/types.h"

namespace velkora {
namespace {

bool keepsImage(int orientation) {
    return orientation == ORIENTATION_LANDSCAPE_LEFT || orientation == ORIENTATION_FACE_UP ||
           orientation == ORIENTATION_FACE_DOWN;
}

}  // namespace

void rotateImage(const cv::Mat& src, int orientation, cv::Mat& dst) {
    cv::Mat flipped;
    switch (orientation) {
        case ORIENTATION_PORTRAIT:
            // Flip and transpose make a clockwise quarter turn: source pixel (x, y) lands at
            // (height - 1 - y, x).
            cv::flip(src, flipped, 0);
            cv::transpose(flipped, dst);
            return;
        case ORIENTATION_PORTRAIT_UPSIDE_DOWN:
            cv::flip(src, flipped, 1);
            cv::transpose(flipped, dst);
            return;
        case ORIENTATION_LANDSCAPE_RIGHT:
            cv::flip(src, flipped, -1);
            dst = flipped;
            return;
        default:
            // Shares src's pixels rather than copying, so later writes to either show in both.
            dst = src;
            if (!keepsImage(orientation)) LOG(WARNING) << "Unknown device orientation";
    }
}

// `size` is the image before turning: with 640x480 and portrait, (0, 0) maps back to (0, 479).
void rotatePointBack(cv::Point2f point, cv::Size size, int orientation, cv::Point2f& result) {
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    result = point;
    switch (orientation) {
        case ORIENTATION_PORTRAIT:
            result = {point.y, h - point.x - 1};
            return;
        case ORIENTATION_PORTRAIT_UPSIDE_DOWN:
            result = {w - point.y - 1, point.x};
            return;
        case ORIENTATION_LANDSCAPE_RIGHT:
            result = {w - point.x - 1, h - point.y - 1};
            return;
        default:
            if (keepsImage(orientation)) return;
            static std::atomic<bool> warned{false};
            // The exchange lets only the first caller log.
            if (!warned.exchange(true)) LOG(WARNING) << "Unknown device orientation";
    }
}

}  // namespace velkora
