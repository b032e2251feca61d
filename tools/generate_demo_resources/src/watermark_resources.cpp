// watermarks: the logo stamped on the head texture and the mask of its allowed centres.

#include <opencv2/imgproc.hpp>

#include "body_context.h"
#include "resource_bytes.h"
#include "velkora/core/resource_names.h"
#include "velkora/utils/path_utils.h"

namespace velkora::demo {

void addWatermark(ResourceSet& out) {
    namespace names = resource_names::watermarks;
    // A translucent badge with an opaque mark in it.
    cv::Mat logo(32, 64, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::rectangle(logo, cv::Rect(2, 2, 60, 28), cv::Scalar(240, 240, 240, 150), cv::FILLED);
    cv::line(logo, {14, 8}, {24, 24}, cv::Scalar(60, 40, 200, 255), 3);
    cv::line(logo, {24, 24}, {34, 8}, cv::Scalar(60, 40, 200, 255), 3);
    cv::rectangle(logo, cv::Rect(40, 8, 12, 16), cv::Scalar(60, 40, 200, 255), 3);
    // Centres on a band low on the head texture, away from the face.
    cv::Mat mask(128, 128, CV_8UC1, cv::Scalar(0));
    cv::rectangle(mask, cv::Rect(16, 100, 96, 16), cv::Scalar(255), cv::FILLED);
    out[joinPath(names::kFolder, names::kLogo)] = imageBytes(names::kLogo, logo);
    out[joinPath(names::kFolder, names::kMask)] = imageBytes(names::kMask, mask);
}

}  // namespace velkora::demo
