// Landmark heat map of the second landmark stage against the library's exact
// distance transform, which computes the same map for whole-pixel points.
#include <cstdio>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_timer.h"
#include "velkora/faces/landmark_detector.h"

namespace {

using velkora::bench::bestSeconds;

}  // namespace

int main() {
    cv::setNumThreads(1);  // the stage runs single-threaded
    for (const int side : {64, 112, 256}) {
        cv::RNG rng(side);
        std::vector<cv::Point2f> points;
        for (int i = 0; i < 68; ++i) points.emplace_back(float(rng.uniform(0, side)), float(rng.uniform(0, side)));
        cv::Mat ours(side, side, CV_32F), reference;
        const double tOurs = bestSeconds(20, [&] { velkora::computeLandmarkHeatMap(ours, points.data(), 68); });
        const double tRef = bestSeconds(20, [&] {
            cv::Mat notPoint(side, side, CV_8U, cv::Scalar(1)), distance;
            for (const cv::Point2f& p : points) notPoint.at<uchar>(cv::Point(p)) = 0;
            cv::distanceTransform(notPoint, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
            reference = 1.0 / (distance + 1.0);
        });
        std::printf("heat map %dx%d, 68 points: ours %.3f ms, distance-transform %.3f ms, ratio %.2f\n", side, side,
                    tOurs * 1e3, tRef * 1e3, tRef / tOurs);
    }
    return 0;
}
